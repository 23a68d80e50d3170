#include "scan/tolvane_manifest.hpp"

#include "client/tolvane_log_redact.hpp"
#include "client/tolvane_rest_client.hpp"

#include "duckdb/common/exception.hpp"

#include <nlohmann/json.hpp>
#include <zstd.h>

namespace duckdb {

namespace {

// The frame's content, decoded in one call into a buffer of exactly the size its header declares.
string DecompressFrame(const string &body, const string &shown_url) {
	if (body.empty()) {
		throw IOException("Tolvane manifest %s is empty", shown_url);
	}
	auto declared = duckdb_zstd::ZSTD_getFrameContentSize(body.data(), body.size());
	if (declared == ZSTD_CONTENTSIZE_ERROR) {
		throw IOException("Tolvane manifest %s is not a valid zstd frame", shown_url);
	}
	if (declared == ZSTD_CONTENTSIZE_UNKNOWN) {
		throw IOException("Tolvane manifest %s zstd frame is missing content size; refusing to stream", shown_url);
	}
	if (declared > TOLVANE_MANIFEST_MAX_BYTES) {
		throw IOException("Tolvane manifest %s decompressed size %llu exceeds %llu byte cap", shown_url,
		                  static_cast<unsigned long long>(declared),
		                  static_cast<unsigned long long>(TOLVANE_MANIFEST_MAX_BYTES));
	}
	string content(declared, '\0');
	auto decoded = duckdb_zstd::ZSTD_decompress(&content[0], content.size(), body.data(), body.size());
	if (duckdb_zstd::ZSTD_isError(decoded)) {
		throw IOException("Tolvane manifest %s zstd decode failed: %s", shown_url,
		                  string(duckdb_zstd::ZSTD_getErrorName(decoded)));
	}
	if (decoded != declared) {
		throw IOException("Tolvane manifest %s zstd frame truncated: decoded %llu of %llu declared bytes", shown_url,
		                  static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(declared));
	}
	return content;
}

// `data_files` must be an array and `delete_files`, when present and not null, too: read as empty lists, they
// would make a table look empty or bring deleted rows back.
void RequireFileArrays(const nlohmann::json &manifest, const string &shown_url) {
	auto data_files = manifest.find("data_files");
	if (data_files == manifest.end() || !data_files->is_array()) {
		throw IOException("Tolvane manifest %s has no data_files array", shown_url);
	}
	auto delete_files = manifest.find("delete_files");
	if (delete_files != manifest.end() && !delete_files->is_null() && !delete_files->is_array()) {
		throw IOException("Tolvane manifest %s has no delete_files array", shown_url);
	}
}

} // namespace

TolvaneDecodedManifest DecodeManifest(const string &body, const string &manifest_url) try {
	auto shown_url = RedactSensitive(manifest_url);
	auto manifest = nlohmann::json::parse(DecompressFrame(body, shown_url));
	if (!manifest.is_object()) {
		throw IOException("Tolvane manifest %s root is not a JSON object", shown_url);
	}
	RequireFileArrays(manifest, shown_url);
	TolvaneDecodedManifest decoded;
	decoded.snapshot_id = JsonNumberMemberToInt64(manifest, "snapshot_id");
	decoded.table_id = JsonNumberMemberToInt64(manifest, "table_id");
	decoded.row_count_estimate = JsonNumberMemberToInt64(manifest, "row_count_estimate");
	ParseFileArray(manifest, "data_files", manifest_url, decoded.data_files);
	ParseFileArray(manifest, "delete_files", manifest_url, decoded.delete_files);
	return decoded;
} catch (nlohmann::json::exception &error) {
	// The JSON library's parse and type errors, after the manifest they are about.
	throw IOException("Tolvane manifest %s: %s", RedactSensitive(manifest_url), string(error.what()));
}

TolvaneDecodedManifest FetchAndDecodeManifest(TolvaneRestClient &client, const string &manifest_url) {
	if (manifest_url.empty()) {
		throw InternalException("FetchAndDecodeManifest called with an empty manifest URL");
	}
	return DecodeManifest(client.FetchUrl(manifest_url), manifest_url);
}

} // namespace duckdb
