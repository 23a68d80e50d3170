#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::updates::download_retry {

// The beginning of the updater's message for a package request the server refused with a status.
extern const char *const STATUS_PREFIX;

struct NotRetried {};
// The failure is of the retried kind, but every wait has been used.
struct GiveUp {};
struct RetryAfter {
	std::chrono::milliseconds wait;
};
using Decision = std::variant<NotRetried, GiveUp, RetryAfter>;

// Which failed package requests are asked again, and after how long: only a gateway's or a busy server's status.
class DownloadRetry {
public:
	explicit DownloadRetry(std::vector<std::chrono::milliseconds> waits) : waits_(std::move(waits)) {
	}
	// 2 s, 5 s and 10 s.
	static DownloadRetry standard();

	// `attempt` counts the failed attempts of this download from 1.
	Decision next(const std::optional<std::string> &failure, uint64_t attempt) const;

private:
	std::vector<std::chrono::milliseconds> waits_;
};

} // namespace tolvane::updates::download_retry
