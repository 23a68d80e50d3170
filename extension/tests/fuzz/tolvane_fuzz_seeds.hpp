#pragma once

// The seed corpus of a fuzz target is written by the target itself: each target defines TolvaneFuzzSeeds, and when
// the environment names a folder in TOLVANE_FUZZ_WRITE_SEEDS the program writes one file per seed there and ends
// instead of fuzzing.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

std::vector<std::string> TolvaneFuzzSeeds();

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
	auto folder = std::getenv("TOLVANE_FUZZ_WRITE_SEEDS");
	if (!folder) {
		return 0;
	}
	auto seeds = TolvaneFuzzSeeds();
	for (size_t i = 0; i < seeds.size(); i++) {
		auto name = std::string(folder) + "/seed-" + std::to_string(i);
		auto file = std::fopen(name.c_str(), "wb");
		if (!file || std::fwrite(seeds[i].data(), 1, seeds[i].size(), file) != seeds[i].size() || std::fclose(file)) {
			std::perror(name.c_str());
			std::exit(1);
		}
	}
	std::exit(0);
}
