#pragma once

#include "client/rest/tolvane_rest_client.hpp"
#include "scan/tolvane_statement_reads.hpp"

#include "duckdb/common/common.hpp"

#include <optional>

namespace duckdb {

class ClientContext;

//! Asks the service at once, each on a thread of its own, for what the current SELECT, INSERT, UPDATE or DELETE
//! would otherwise ask one request after the other: the snapshots of the service tables it reads, when it reads more
//! than one, and the checks of its schemas' listings, each with those snapshots or with the upload slots of an
//! INSERT's table; keeps the snapshots as the statement's, so that its scans bind without a request each. Once per
//! statement; an answer a scan must act on is left to its bind.
void TolvaneAskStatementSnapshots(ClientContext &context);
//! The upload slots asked for the table beside the check of its listing by the current statement, once; none when
//! none were asked for that table. Raises what failed the request.
std::optional<TolvaneStagingAnswer> TolvaneTakeStagingAhead(ClientContext &context, const TolvaneSessionTableKey &key);

} // namespace duckdb
