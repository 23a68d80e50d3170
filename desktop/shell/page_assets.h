#pragma once

#include "shell/perfect_hash.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::shell::page_assets {

// One file of the embedded page: its path from the page root with a leading "/", its Brotli bytes and its size.
struct Asset {
	std::string_view path;
	std::string_view brotli;
	std::size_t size;
};

// The inline scripts' hashes of one HTML page, separated by spaces.
struct PageHashes {
	std::string_view path;
	std::string_view hashes;
};

// The generated tables, each in the order of its perfect hash.
extern const PerfectIndex ASSET_INDEX;
extern const PerfectIndex PAGE_HASH_INDEX;
extern const char *const POLICY;
extern const char *const SCRIPT_HASHES;
// The script that gives the page its command bridge, event listener and version.
extern const char *const PAGE_INTERFACE;
extern const Asset *const ASSETS_BEGIN;
extern const Asset *const ASSETS_END;
extern const PageHashes *const PAGE_HASHES_BEGIN;

// A file the page may load, answered decompressed with its content type.
struct Served {
	std::string bytes;
	std::string content_type;
	// The content-security policy an HTML answer carries; none for every other file.
	std::optional<std::string> policy;
};

const Asset *find(std::string_view path);
std::string decompressed(const Asset &asset);
std::optional<Served> serve(std::string_view path);
// The policy with the hashes of every module and of the page's own inline scripts added to `script-src`.
std::string policy_for(std::string_view path);
std::string content_type_of(std::string_view path);

} // namespace tolvane::shell::page_assets
