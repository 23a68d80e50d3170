#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::updates::semver {

// A semantic version, MAJOR.MINOR.PATCH with an optional pre-release; build metadata is read and ignored.
struct Version {
	uint64_t major = 0;
	uint64_t minor = 0;
	uint64_t patch = 0;
	std::vector<std::string> pre_release;

	static std::optional<Version> parse(const std::string &text);
};

// Precedence: -1, 0 or 1; a pre-release comes before its release, identifiers compare numerically when both are
// numbers, numbers before words, and a longer list after its prefix.
int compare(const Version &left, const Version &right);

} // namespace tolvane::updates::semver
