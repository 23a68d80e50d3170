// What the check of the local server's largest answer costs on the main loop: a list of 10 000 apps, as the window
// benchmark's fake tool serves it (2.7 MB with blanks), read by the one-pass compaction the program relays it with
// and by the ordinary reader's check alone, in interleaved runs. Prints the medians and their ratio; measures, never
// judges.
//
//     ninja -C build bench_compact_json && build/desktop/bench_compact_json [runs (>= 5)]

#include "common/compact_json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int APPS = 10000;

std::string quoted(const std::string &text) {
	return "\"" + text + "\"";
}

// One app as the gallery lists it, with the blanks Python's JSON writer puts between tokens.
std::string app(int at) {
	const std::string you = at % 11 == 0 ? "true" : "false";
	return "{\"project_id\": " + std::to_string(100 + at) + ", \"project\": " + quoted("app-" + std::to_string(at)) +
	       ", \"name\": \"index.html\", \"path\": \"app/index.html\", \"status\": \"ACTIVE\", \"git_enabled\": " +
	       (at % 3 == 0 ? "true" : "false") +
	       ", \"owner_role\": {\"name\": " + quoted("team-" + std::to_string(at % 7)) +
	       ", \"is_system\": false}, \"created_by\": {\"id\": " + std::to_string(at % 11) +
	       ", \"name\": " + quoted("Person " + std::to_string(at % 11)) + ", \"you\": " + you +
	       "}, \"has_thumbnail\": false}";
}

std::string gallery() {
	std::string text = "{\"apps\": [";
	for (int at = 0; at < APPS; ++at) {
		text += (at > 0 ? ", " : "") + app(at);
	}
	return text + "]}";
}

template <typename Work>
double elapsed_ms(Work work) {
	const auto start = std::chrono::steady_clock::now();
	work();
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
	const int runs = std::max(5, argc > 1 ? std::atoi(argv[1]) : 9);
	const std::string text = gallery();
	std::vector<double> compacting;
	std::vector<double> checking;
	size_t kept = 0;
	for (int run = 0; run < runs; ++run) {
		compacting.push_back(elapsed_ms([&] { kept += tolvane::compact_json::compacted(text)->size(); }));
		checking.push_back(elapsed_ms([&] { kept += nlohmann::ordered_json::accept(text) ? 1 : 0; }));
	}
	const double compacted = median(compacting);
	const double checked = median(checking);
	std::printf("%d apps, %zu bytes, medians of %d interleaved runs (%zu)\n", APPS, text.size(), runs, kept % 2);
	std::printf("compacted in one pass: %.1f ms\n", compacted);
	std::printf("the ordinary reader's check alone: %.1f ms\n", checked);
	std::printf("ratio: %.2fx\n", compacted / checked);
	return 0;
}
