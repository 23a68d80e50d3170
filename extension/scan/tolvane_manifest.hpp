#pragma once

#include "client/tolvane_rest_records.hpp"

namespace duckdb {

class TolvaneRestClient;

//! The largest manifest content a frame may declare: the decoded text is held in memory whole.
constexpr idx_t TOLVANE_MANIFEST_MAX_BYTES = 268435456;

//! Downloads a table manifest (one Zstandard frame holding JSON) through its presigned URL and reads its file lists.
TolvaneDecodedManifest FetchAndDecodeManifest(TolvaneRestClient &client, const string &manifest_url);
//! Reads a manifest's bytes as fetched; `manifest_url` names it in errors (redacted).
TolvaneDecodedManifest DecodeManifest(const string &body, const string &manifest_url);

} // namespace duckdb
