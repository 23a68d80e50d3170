
// One pass over a newline-delimited JSON answer, as the statement endpoint streams it, in one of three ways: cut into
// lines by the transport's line reader and decoded by the extension's row decoder by name (the remote operator's way)
// or by position, or through the engine's read_json (for comparison). Prints the seconds taken (wall and CPU), the rows
// and the peak resident memory as one JSON line; measures, never judges. Driven by benchmarks/bench_ndjson_decode.py.
//
//     bench_ndjson_decode decoder|decoder-by-position|read_json FILE COLUMNS-JSON [THREADS]

#include "client/rest/tolvane_ndjson_lines.hpp"
#include "routing/ndjson/tolvane_ndjson_result.hpp"

#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <nlohmann/json.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

using namespace duckdb;

namespace {

constexpr idx_t ROWS_PER_CHUNK = 2048;

//! The answer read in blocks and cut into trimmed lines by the transport's own line reader; rows fill chunks of 2048
//! that are dropped when full.
idx_t DecodeFile(const std::string &path, const vector<LogicalType> &types, vector<string> keys) {
	TolvaneNdjsonRowDecoder decoder(types, std::move(keys));
	DataChunk chunk;
	chunk.Initialize(Allocator::DefaultAllocator(), types, ROWS_PER_CHUNK);
	idx_t rows = 0;
	TolvaneLineCallback on_line = [&](const char *line, idx_t length) {
		decoder.DecodeRow(line, length, chunk, chunk.size());
		chunk.SetCardinality(chunk.size() + 1);
		rows++;
		if (chunk.size() == ROWS_PER_CHUNK) {
			chunk.Reset();
		}
		return true;
	};
	TolvaneNdjsonLines lines;
	std::ifstream file(path, std::ios::binary);
	std::vector<char> block(1 << 16);
	while (file.read(block.data(), block.size()) || file.gcount()) {
		if (!lines.Feed(std::string_view(block.data(), file.gcount()), on_line)) {
			std::rethrow_exception(lines.Captured());
		}
	}
	return rows;
}

idx_t ReadJson(Connection &connection, const std::string &path, const nlohmann::ordered_json &columns, int threads) {
	connection.Query("SET threads = " + std::to_string(threads));
	std::string struct_text;
	for (auto &column : columns.items()) {
		struct_text += (struct_text.empty() ? "" : ", ") + std::string("'") + column.key() + "': '" +
		               column.value().get<std::string>() + "'";
	}
	auto result = connection.SendQuery("SELECT * FROM read_json('" + path + "', format = 'newline_delimited', " +
	                                   "columns = {" + struct_text + "})");
	idx_t rows = 0;
	while (auto chunk = result->Fetch()) {
		rows += chunk->size();
	}
	if (result->HasError()) {
		std::cerr << result->GetError() << "\n";
		std::exit(1);
	}
	return rows;
}

//! User and system time of every thread of the process so far: on a loaded machine it moves less than the wall time.
double CpuSeconds() {
	struct rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	auto seconds = [](const timeval &time) {
		return time.tv_sec + time.tv_usec / 1e6;
	};
	return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char **argv) {
	if (argc < 4) {
		std::cerr << "usage: bench_ndjson_decode decoder|decoder-by-position|read_json FILE COLUMNS-JSON [THREADS]\n";
		return 2;
	}
	std::string mode = argv[1];
	std::string path = argv[2];
	auto columns = nlohmann::ordered_json::parse(argv[3]);
	int threads = argc > 4 ? std::atoi(argv[4]) : 1;

	DuckDB database(nullptr);
	Connection connection(database);
	vector<LogicalType> types;
	vector<string> keys;
	for (auto &column : columns.items()) {
		keys.push_back(column.key());
		types.push_back(connection.Query("SELECT NULL::" + column.value().get<std::string>())->types[0]);
	}

	auto cpu_began = CpuSeconds();
	auto began = std::chrono::steady_clock::now();
	idx_t rows = 0;
	if (mode == "read_json") {
		rows = ReadJson(connection, path, columns, threads);
	} else {
		rows = DecodeFile(path, types, mode == "decoder" ? keys : vector<string>());
	}
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
	double cpu_seconds = CpuSeconds() - cpu_began;
	struct rusage usage;
	getrusage(RUSAGE_SELF, &usage);
	std::printf("{\"mode\": \"%s\", \"seconds\": %.4f, \"cpu_seconds\": %.4f, \"rows\": %llu, \"peak_rss_mb\": %.1f}\n",
	            mode.c_str(), seconds, cpu_seconds, static_cast<unsigned long long>(rows), usage.ru_maxrss / 1024.0);
	return 0;
}
