#pragma once

#include "client/rest/tolvane_rest_records.hpp"

namespace duckdb {

class TolvaneRestClient;

//! The largest manifest content a frame may declare.
constexpr idx_t TOLVANE_MANIFEST_MAX_BYTES = 268435456;
//! The most files (data and delete files together) a manifest may list: what its decoded lists cost is bounded by
//! this and by the size of its text.
constexpr idx_t TOLVANE_MANIFEST_MAX_ENTRIES = 10000000;

//! Downloads a table manifest (one Zstandard frame holding JSON) through its presigned URL and reads its file lists.
TolvaneDecodedManifest FetchAndDecodeManifest(TolvaneRestClient &client, const string &manifest_url);
//! Reads a manifest's bytes as fetched; `manifest_url` names it in errors (redacted).
TolvaneDecodedManifest DecodeManifest(const string &body, const string &manifest_url,
                                      idx_t max_entries = TOLVANE_MANIFEST_MAX_ENTRIES);

} // namespace duckdb
