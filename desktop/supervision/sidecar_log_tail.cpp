#include "common/text.h"
#include "logs/files.h"
#include "supervision/sidecar.h"
#include "supervision/sidecar_threads.h"

#include <chrono>
#include <thread>

namespace tolvane::sidecar {

void LogTail::pass() {
	const logs::files::LogFiles files = app_.server->log_files();
	logs::buffer::LogBuffer &buffer = app_.server->log_buffer();
	std::vector<std::pair<std::string, std::string>> gained;
	for (const logs::files::LogSource &source : files.sources()) {
		auto known = offsets_.find(source.file);
		std::optional<uint64_t> offset =
		    known == offsets_.end() ? std::nullopt : std::optional<uint64_t>(known->second);
		Outcome<logs::files::Gained> read = logs::files::read_since(source.file, offset, TAIL_BYTES_PER_PASS);
		if (!read) {
			// Tried again from the same place on the next pass.
			continue;
		}
		offsets_[source.file] = read.value().next_offset;
		if (read.value().skipped) {
			buffer.older_lines_not_read();
		}
		if (!read.value().text.empty()) {
			gained.emplace_back(source.name, std::move(read.value().text));
		}
	}
	if (gained.empty()) {
		return;
	}
	const std::string merged = logs::files::merge_log_lines(
	    gained, [&buffer](const std::string &source) { return buffer.last_stamp(source); });
	for (const std::string &line : text::lines(merged)) {
		buffer.push_line(line);
	}
}

void tail_logs(shell::AppHandle app) {
	detached([tail = LogTail(std::move(app))]() mutable {
		for (;;) {
			std::this_thread::sleep_for(std::chrono::milliseconds(500));
			tail.pass();
		}
	});
}

} // namespace tolvane::sidecar
