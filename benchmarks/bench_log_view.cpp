// What a query of the log view costs on a full 5 MiB log buffer: the time of a search and of each sort, over a
// number of runs. Prints a table; measures, never judges.
//
//     /work/main/build-g/desktop/bench_log_view [runs]

#include "logs/buffer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tolvane::logs::buffer;

namespace {

const char *const SOURCES[] = {"server", "shell", "app"};
const char *const WORDS[] = {"query", "finished", "catalog", "Error", "token", "renewed", "snapshot", "rows"};

// Lines like the merged logs' until the buffer has started to evict.
void fill(LogBuffer &buffer) {
	// Counts the bytes pushed here and goes a tenth past the budget, so the oldest lines have had
	// to make room before a query is timed.
	uint64_t bytes = 0;
	for (unsigned line = 0; bytes < BUDGET_BYTES + BUDGET_BYTES / 10; ++line) {
		std::string message;
		for (unsigned word = 0; word < 12; ++word) {
			message += WORDS[(line * 7 + word * 3) % 8];
			message += ' ';
		}
		message += std::to_string(line);
		std::string text = std::string(SOURCES[line % 3]) +
		                   "  [2024-05-01T10:" + std::to_string(10 + line / 60000 % 50) + ":" +
		                   std::to_string(10 + line % 50) + "+02:00] " + message;
		bytes += text.size();
		buffer.push_line(text);
	}
}

double median_ms(const LogBuffer &buffer, const LogQuery &query, int runs) {
	std::vector<double> samples;
	for (int run = 0; run < runs; ++run) {
		auto began = std::chrono::steady_clock::now();
		LogPage page = buffer.query(query);
		// The sample is taken while the page is still alive, so freeing it is not timed.
		samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
		if (page.total == 0) {
			std::abort();
		}
	}
	std::sort(samples.begin(), samples.end());
	// For an even count this is the upper of the two middle samples: index 10 of 20.
	return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
	// Text that is no number reads as 0 and is raised to 1, as the median needs at least one
	// sample.
	const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
	LogBuffer buffer;
	fill(buffer);
	LogQuery all;
	const uint64_t entries = buffer.query(all).total;

	struct Case {
		const char *name;
		LogQuery query;
	};
	std::vector<Case> cases = {
	    {"newest page", LogQuery {}},
	    {"search \"error\"", LogQuery {std::string("error"), LogSort::Stamp, false, std::nullopt, std::nullopt, 300}},
	    {"search, no match", LogQuery {std::string("nowhere"), LogSort::Stamp, false, std::nullopt, std::nullopt, 300}},
	    {"sort by source", LogQuery {std::nullopt, LogSort::Source, false, std::nullopt, std::nullopt, 300}},
	    {"sort by message", LogQuery {std::nullopt, LogSort::Message, true, std::nullopt, std::nullopt, 300}},
	    {"search + sort", LogQuery {std::string("token"), LogSort::Message, false, std::nullopt, std::nullopt, 2000}},
	};
	std::printf("%llu entries in a full buffer, median of %d runs\n", static_cast<unsigned long long>(entries), runs);
	std::printf("%-20s %10s\n", "query", "median ms");
	for (const Case &c : cases) {
		std::printf("%-20s %10.2f\n", c.name, median_ms(buffer, c.query, runs));
	}
	return 0;
}
