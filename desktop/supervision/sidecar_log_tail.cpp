#include "common/text.h"
#include "logs/files.h"
#include "runtime/loop.h"
#include "supervision/sidecar.h"

#include <chrono>
#include <memory>

namespace tolvane::sidecar {

void LogTail::pass() {
	const logs::files::LogFiles files = log_->log_files();
	logs::buffer::LogBuffer &buffer = log_->log_buffer();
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

void tail_logs(runtime::Context loop, std::shared_ptr<logs::DesktopLog> log) {
	// The tick holds the log alone, not the loop that holds the tick.
	runtime::poll(loop, std::chrono::milliseconds(500), [tail = std::make_shared<LogTail>(std::move(log))] {
		tail->pass();
		return true;
	});
}

} // namespace tolvane::sidecar
