#pragma once

#include "logs/note_sink.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace tolvane::updates::install_timing {

using Instant = std::chrono::steady_clock::time_point;

// Sizes in units of 1,048,576 bytes with one decimal ("1.5 MB"); durations in seconds with one decimal ("12.4s").
std::string megabytes(uint64_t bytes);
std::string seconds(std::chrono::steady_clock::duration elapsed);

// The notes that time a download and an installation, written through the update notes sink.
class InstallTiming {
public:
	InstallTiming(logs::NoteSink notes, std::function<Instant()> now) : notes_(std::move(notes)), now_(std::move(now)) {
	}

	void retrying(const std::string &failure, std::chrono::steady_clock::duration wait);
	void downloaded(bool succeeded, uint64_t bytes, std::chrono::steady_clock::duration elapsed);
	// Records the install's start, replacing an earlier one.
	void writing(uint64_t bytes, const std::filesystem::path &temporary_folder);
	void in_place(bool succeeded);
	void stopped(bool succeeded, std::chrono::steady_clock::duration elapsed);
	// Written as it is given; the caller has worded it.
	void note(const std::string &text);

private:
	logs::NoteSink notes_;
	std::function<Instant()> now_;
	std::mutex mutex_;
	std::optional<Instant> writing_since_;
};

} // namespace tolvane::updates::install_timing
