// The log tail on real files: a first read, a read after the file grew, a read after it was replaced by a shorter
// one, and the merge of what the reads gained; then notes written to app.log. A read gains whole lines only.

#include "logs/files.h"
#include "tolvane_fuzz_seeds.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace files = tolvane::logs::files;

namespace {

// A private folder of this process, removed when it exits; its name outlives every destructor.
char folder_name[] = "/tmp/tolvane-log-fuzz-XXXXXX";

const files::path &Folder() {
	static const files::path folder = [] {
		if (!mkdtemp(folder_name)) {
			std::perror("mkdtemp");
			std::exit(1);
		}
		std::atexit([] {
			std::error_code ignored;
			std::filesystem::remove_all(folder_name, ignored);
		});
		return files::path(folder_name);
	}();
	return folder;
}

void Write(const files::path &file, std::string_view bytes, std::ios::openmode mode) {
	std::ofstream(file, std::ios::binary | mode).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Gain(const files::path &file, std::optional<uint64_t> offset, uint64_t backlog, uint64_t &next) {
	auto gained = files::read_since(file, offset, backlog);
	if (!gained) {
		return std::string();
	}
	auto &text = gained.value().text;
	if (!text.empty() && text.back() != '\n') {
		std::fprintf(stderr, "a read gained a partial line\n");
		std::abort();
	}
	next = gained.value().next_offset;
	return text;
}

} // namespace

std::vector<std::string> TolvaneFuzzSeeds() {
	return {std::string("\x10\x20\x05", 3) + "[2026-03-01T10:00:00+01:00] first\nmore\n" + '\0' +
	            "[2026-03-01T09:00:00+01:00] grown\npartial" + '\0' + "[x] short\n",
	        std::string("\x00\x01\x00", 3) + "\r\n\xff\xfe line\r" + '\0' + "\n\n" + '\0' + "[",
	        std::string("\x40\x40\x40", 3) + "note with \"access_token\": \"abc\"\nsecond line\r\n"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	if (size < 3) {
		return 0;
	}
	uint64_t backlog = 1 + data[0] * 4;
	std::string_view rest(reinterpret_cast<const char *>(data) + 3, size - 3);
	// The parts a NUL separates: the first content, what it grows by, the shorter file that replaces it.
	auto first = rest.substr(0, rest.find('\0'));
	auto after_first = rest.substr(std::min(rest.size(), first.size() + 1));
	auto grown = after_first.substr(0, after_first.find('\0'));
	auto replacement = after_first.substr(std::min(after_first.size(), grown.size() + 1));

	auto server_log = Folder() / "apps-server.log";
	Write(server_log, first, std::ios::trunc);
	uint64_t next = 0;
	auto read_first = Gain(server_log, std::nullopt, backlog, next);
	Write(server_log, grown, std::ios::app);
	auto read_grown = Gain(server_log, next, backlog, next);
	Write(server_log, replacement, std::ios::trunc);
	auto read_replaced = Gain(server_log, next, backlog, next);
	Gain(server_log, data[1], backlog, next);

	files::merge_log_lines({{"server", read_first}, {"shell", read_grown}, {"app", read_replaced}},
	                       [&](const std::string &source) { return source == "app" ? "[" + source : std::string(); });

	files::LogFiles logs(server_log);
	logs.record(std::string(first));
	std::error_code ignored;
	if (data[2] % 8 == 0) {
		std::filesystem::remove(logs.app_log(), ignored);
	}
	return 0;
}
