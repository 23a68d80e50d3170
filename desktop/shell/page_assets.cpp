/*
 * Looks up embedded page files by path, decompresses them and works out their content type and,
 * for HTML, the security policy. serve drives the rest: find picks the table entry, and a path
 * outside the table ends there with no answer. Bytes are decoded anew on each call, with nothing
 * cached.
 */
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace tolvane::shell::page_assets {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
	return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string_view page_hashes(std::string_view path) {
	const PageHashes &entry = PAGE_HASHES_BEGIN[PAGE_HASH_INDEX.slot(path)];
	return entry.path == path ? entry.hashes : std::string_view();
}

} // namespace

const Asset *find(std::string_view path) {
	const Asset &asset = ASSETS_BEGIN[ASSET_INDEX.slot(path)];
	// The pointer leads into the embedded table, so the caller does not free it.
	return asset.path == path ? &asset : nullptr;
}

std::string decompressed(const Asset &asset) {
	std::string bytes(asset.size, '\0');
	// Capacity going in, decoded length coming out, so a short result is caught as well as a
	// failed one.
	size_t written = bytes.size();
	auto result = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t *>(asset.brotli.data()),
	                                      &written, reinterpret_cast<uint8_t *>(bytes.data()));
	if (result != BROTLI_DECODER_RESULT_SUCCESS || written != asset.size) {
		// The table is made by the build from the same bytes; a mismatch is a broken build.
		throw std::logic_error("page assets: the embedded copy of " + std::string(asset.path) + " does not decode");
	}
	return bytes;
}

std::string content_type_of(std::string_view path) {
	if (ends_with(path, ".html")) {
		return "text/html; charset=utf-8";
	}
	if (ends_with(path, ".js")) {
		return "text/javascript; charset=utf-8";
	}
	if (ends_with(path, ".css")) {
		return "text/css; charset=utf-8";
	}
	if (ends_with(path, ".svg")) {
		return "image/svg+xml";
	}
	return "application/octet-stream";
}

std::string policy_for(std::string_view path) {
	std::string hashes = SCRIPT_HASHES;
	if (std::string_view own = page_hashes(path); !own.empty()) {
		hashes += (hashes.empty() ? "" : " ") + std::string(own);
	}
	std::string policy = POLICY;
	const std::string directive = "script-src 'self'";
	// Hashes go right after 'self': with shared hash A and page hash B the directive reads
	// script-src 'self' A B. With no hashes, or no such directive, the policy stays as it is.
	if (auto at = policy.find(directive); at != std::string::npos && !hashes.empty()) {
		policy.insert(at + directive.size(), " " + hashes);
	}
	return policy;
}

std::optional<Served> serve(std::string_view path) {
	const Asset *asset = find(path);
	if (!asset) {
		return std::nullopt;
	}
	Served served {decompressed(*asset), content_type_of(path), std::nullopt};
	if (ends_with(path, ".html")) {
		served.policy = policy_for(path);
	}
	return served;
}

} // namespace tolvane::shell::page_assets
