#pragma once

#include "client/rest/tolvane_rest_client.hpp"

#include "duckdb/common/common.hpp"

namespace duckdb {

class ClientContext;
class FileHandle;
class FileSystem;
class TolvaneCatalog;
class TolvaneTableEntry;

//! Asks the service for `count` upload slots for the insert into `target`.
TolvaneStagingAnswer TolvaneAskStagingSlots(TolvaneCatalog &catalog, TolvaneTableEntry &target, idx_t count);
//! The first slots of an insert into `target`: those its statement asked for beside the check of the table's name
//! when they are enough, else asked for now.
TolvaneStagingAnswer TolvaneFirstStagingSlots(ClientContext &context, TolvaneCatalog &catalog,
                                              TolvaneTableEntry &target, idx_t count);
//! Whether the slot's URL ends within a minute, too soon to begin an upload with it.
bool TolvaneSlotExpiresSoon(const TolvaneStagingFileGrant &grant);
//! Raises when the answer holds fewer slots than the insert has files.
void TolvaneRequireSlots(const TolvaneStagingAnswer &staging, idx_t files);
//! A written file of the insert, read while it is uploaded rather than held in memory whole.
unique_ptr<FileHandle> TolvaneOpenStagedPart(FileSystem &fs, const string &path);

} // namespace duckdb
