// How the time of RedactSensitive grows with the text: a 10 MiB text full of secrets against an eighth of it, in
// interleaved rounds. Prints the medians, the growth per byte as a ratio and its goal; measures, never judges.
//
//     ninja -C build bench_redact && build/extension/client/bench_redact [runs (>= 5)]

#include "client/secrets/tolvane_log_redact.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace duckdb;

namespace {

constexpr size_t LARGE_BYTES = 10 * 1024 * 1024;
constexpr size_t GROWTH = 8;
//! Linear work takes about as long per byte on both texts; a pass quadratic in the text would take GROWTH times.
constexpr double GOAL = 1.5;

// Secrets every hundred bytes or so up to `bytes`, then a tenth as much again of one run without any.
std::string ManySecrets(size_t bytes) {
	const std::string chunk = "GET https://b.s3/k?X-Amz-Signature=abcdef&sig=1 Authorization: Bearer tok "
	                          "{\"Authorization\": \"Bearer t\"} s://user:pw@host plain words and more plain words\n";
	std::string text;
	while (text.size() < bytes) {
		text += chunk;
	}
	return text + std::string(bytes / 10, 'a');
}

double SecondsToRedact(const std::string &text) {
	auto start = std::chrono::steady_clock::now();
	auto redacted = RedactSensitive(text);
	auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	if (redacted.find("abcdef") != std::string::npos) {
		std::abort();
	}
	return seconds;
}

double Median(std::vector<double> samples) {
	std::sort(samples.begin(), samples.end());
	return samples[samples.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
	const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 9;
	const std::string texts[] = {ManySecrets(LARGE_BYTES / GROWTH), ManySecrets(LARGE_BYTES)};
	std::vector<double> samples[2];
	for (int run = 0; run < runs; run++) {
		// The order turns every round, so that the machine's drift falls on both alike.
		for (size_t turn = 0; turn < 2; turn++) {
			auto which = (turn + static_cast<size_t>(run)) % 2;
			samples[which].push_back(SecondsToRedact(texts[which]));
		}
	}
	auto small = Median(samples[0]);
	auto large = Median(samples[1]);
	auto growth = large / small * static_cast<double>(texts[0].size()) / static_cast<double>(texts[1].size());
	std::printf("redact %zu bytes: %.4f s; %zu bytes: %.4f s (medians of %d interleaved runs)\n", texts[0].size(),
	            small, texts[1].size(), large, runs);
	std::printf("time per byte, large over small: %.2fx (goal at most %.1fx)\n", growth, GOAL);
	return 0;
}
