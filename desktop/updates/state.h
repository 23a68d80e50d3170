#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::updates::state {

// Refused: the release was judged unfit (its signature) and is not offered again while the feed announces it so.
enum class FailedStage { Check, Download, Install, Refused };
enum class Unavailable { DevBuild, LinuxPackage, NotInstalled, NoBuildForPlatform, NotPublished };

struct Idle {};
struct Checking {};
struct UpToDate {
	std::string checked_at;
};
struct Available {
	std::string version;
	std::optional<std::string> notes;
};
struct Downloading {
	std::string version;
	uint64_t received = 0;
	std::optional<uint64_t> total;
};
struct Ready {
	std::string version;
	std::optional<std::string> notes;
};
struct Installing {
	std::string version;
};
struct Failed {
	std::optional<std::string> version;
	std::string reason;
	FailedStage stage;
};
struct NotOffered {
	Unavailable reason;
};

// Where the application's self-update stands; a value, handed out as copies.
struct UpdateState {
	std::variant<Idle, Checking, UpToDate, Available, Downloading, Ready, Installing, Failed, NotOffered> value;

	// The page's form: `state` first, then the variant's fields in order, absent ones as null; compact.
	std::string json() const;
	// The log's form, e.g. `Installing { version: "0.7.2" }`.
	std::string diagnostic() const;
};

} // namespace tolvane::updates::state
