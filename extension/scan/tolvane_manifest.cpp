#include "scan/tolvane_manifest.hpp"

#include "client/tolvane_log_redact.hpp"
#include "client/tolvane_rest_client.hpp"

#include "duckdb/common/exception.hpp"

#include <nlohmann/json.hpp>
#include <zstd.h>

namespace duckdb {

namespace {

// A manifest number: an integer, or a floating-point value truncated toward zero; absent is 0.
int64_t ManifestNumber(const nlohmann::json &manifest, const char *key) {
	auto member = manifest.find(key);
	if (member == manifest.end()) {
		return 0;
	}
	if (member->is_number_unsigned()) {
		auto value = member->get<uint64_t>();
		return value > static_cast<uint64_t>(NumericLimits<int64_t>::Maximum()) ? NumericLimits<int64_t>::Maximum()
		                                                                        : static_cast<int64_t>(value);
	}
	if (member->is_number_integer()) {
		return member->get<int64_t>();
	}
	return static_cast<int64_t>(member->get<double>());
}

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

// A file list of the manifest; `data_files` must be there, `delete_files` may be absent or null.
void ReadFileList(const nlohmann::json &manifest, const char *key, bool required, const string &manifest_url,
                  const string &shown_url, vector<TolvaneFileEntry> &files) {
	auto member = manifest.find(key);
	bool absent = member == manifest.end() || member->is_null();
	if ((absent && required) || (!absent && !member->is_array())) {
		throw IOException("Tolvane manifest %s has no %s array", shown_url, key);
	}
	ParseFileArray(manifest, key, manifest_url, files);
}

} // namespace

TolvaneDecodedManifest DecodeManifest(const string &body, const string &manifest_url) {
	auto shown_url = RedactSensitive(manifest_url);
	auto content = DecompressFrame(body, shown_url);
	nlohmann::json manifest;
	try {
		manifest = nlohmann::json::parse(content);
	} catch (nlohmann::json::exception &error) {
		throw IOException("Tolvane manifest %s is not valid JSON: %s", shown_url, string(error.what()));
	}
	if (!manifest.is_object()) {
		throw IOException("Tolvane manifest %s root is not a JSON object", shown_url);
	}
	TolvaneDecodedManifest decoded;
	try {
		decoded.snapshot_id = ManifestNumber(manifest, "snapshot_id");
		decoded.table_id = ManifestNumber(manifest, "table_id");
		decoded.row_count_estimate = ManifestNumber(manifest, "row_count_estimate");
		ReadFileList(manifest, "data_files", true, manifest_url, shown_url, decoded.data_files);
		ReadFileList(manifest, "delete_files", false, manifest_url, shown_url, decoded.delete_files);
	} catch (nlohmann::json::exception &error) {
		throw IOException("Tolvane manifest %s: %s", shown_url, string(error.what()));
	}
	return decoded;
}

TolvaneDecodedManifest FetchAndDecodeManifest(TolvaneRestClient &client, const string &manifest_url) {
	if (manifest_url.empty()) {
		throw InternalException("FetchAndDecodeManifest called with an empty manifest URL");
	}
	return DecodeManifest(client.FetchUrl(manifest_url), manifest_url);
}

} // namespace duckdb
