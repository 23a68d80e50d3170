// What a new service connection costs, with a TLS handshake in full (a new connection pool each request, as every
// handle was before its pool shared sessions) against one that resumes a session of its pool (a pool keeping no
// connection, so each request opens one), in interleaved rounds against the simulator: wall time and processor
// time of this process and of the simulator per connection, medians. Measures, never judges.
//
//     ninja -C build bench_new_connections && build/extension/client/bench_new_connections [runs (>= 5)]

#include "client/tests/tolvane_client_test_support.hpp"

#include "client/http/tolvane_http.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace duckdb;

namespace {

constexpr int CONNECTIONS_PER_SAMPLE = 50;

double SecondsOf(const timeval &time) {
	return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

double OwnProcessorSeconds() {
	rusage usage {};
	getrusage(RUSAGE_SELF, &usage);
	return SecondsOf(usage.ru_utime) + SecondsOf(usage.ru_stime);
}

// The processor seconds of this program's child processes still running: the simulator, which it started.
double ChildrenProcessorSeconds() {
	double seconds = 0;
	auto folder = opendir("/proc");
	while (auto entry = folder ? readdir(folder) : nullptr) {
		if (!std::all_of(entry->d_name, entry->d_name + std::strlen(entry->d_name), ::isdigit)) {
			continue;
		}
		std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
		std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
		auto after_name = text.rfind(')');
		if (after_name == std::string::npos) {
			continue;
		}
		std::istringstream fields(text.substr(after_name + 2));
		std::vector<std::string> values(13);
		for (auto &value : values) {
			fields >> value;
		}
		if (std::atol(values[1].c_str()) == getpid()) {
			seconds += static_cast<double>(std::atol(values[11].c_str()) + std::atol(values[12].c_str())) /
			           static_cast<double>(sysconf(_SC_CLK_TCK));
		}
	}
	if (folder) {
		closedir(folder);
	}
	return seconds;
}

void Ask(tolvane_http::ConnectionPool &pool, const std::string &url, const std::string &ca_file) {
	tolvane_http::Request http;
	http.SetConnectionPool(pool, ca_file);
	http.SetUrl(url);
	tolvane_http::SslOptions tls;
	tls.ca_info = ca_file;
	http.SetSslOptions(tls);
	http.SetTimeout(tolvane_http::Timeout(10000));
	if (http.Get().status_code == 0) {
		std::abort();
	}
}

struct Sample {
	double wall_ms;
	double own_cpu_ms;
	double simulator_cpu_ms;
};

Sample Measure(const std::function<void()> &connect) {
	auto own = OwnProcessorSeconds();
	auto simulator = ChildrenProcessorSeconds();
	auto start = std::chrono::steady_clock::now();
	for (int i = 0; i < CONNECTIONS_PER_SAMPLE; i++) {
		connect();
	}
	auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
	return {wall * 1000 / CONNECTIONS_PER_SAMPLE, (OwnProcessorSeconds() - own) * 1000 / CONNECTIONS_PER_SAMPLE,
	        (ChildrenProcessorSeconds() - simulator) * 1000 / CONNECTIONS_PER_SAMPLE};
}

double Median(std::vector<double> values) {
	std::sort(values.begin(), values.end());
	return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
	int runs = argc > 1 ? std::atoi(argv[1]) : 9;
	if (runs < 5) {
		std::fprintf(stderr, "at least 5 runs\n");
		return 2;
	}
	auto &simulator = TestSimulator::Get();
	auto url = simulator.endpoint + "/federation/policy";
	tolvane_http::ConnectionPool resuming(0);
	Ask(resuming, url, simulator.ca_file);
	auto in_full = [&] {
		tolvane_http::ConnectionPool fresh(0);
		Ask(fresh, url, simulator.ca_file);
	};
	auto resumed = [&] {
		Ask(resuming, url, simulator.ca_file);
	};
	std::vector<std::pair<const char *, std::function<void()>>> cases = {{"full handshake", in_full},
	                                                                     {"resumed", resumed}};
	std::vector<std::vector<Sample>> samples(cases.size());
	for (int round = 0; round < runs; round++) {
		for (size_t i = 0; i < cases.size(); i++) {
			auto turned = (i + static_cast<size_t>(round)) % cases.size();
			samples[turned].push_back(Measure(cases[turned].second));
		}
	}
	double load = 0;
	getloadavg(&load, 1);
	std::printf("a new connection each request, %d a sample; medians of %d interleaved rounds; load %.1f\n",
	            CONNECTIONS_PER_SAMPLE, runs, load);
	std::printf("%-16s %8s %12s %16s\n", "", "wall ms", "own cpu ms", "simulator cpu ms");
	for (size_t i = 0; i < cases.size(); i++) {
		std::vector<double> wall, own, server;
		for (auto &sample : samples[i]) {
			wall.push_back(sample.wall_ms);
			own.push_back(sample.own_cpu_ms);
			server.push_back(sample.simulator_cpu_ms);
		}
		std::printf("%-16s %8.2f %12.2f %16.2f\n", cases[i].first, Median(wall), Median(own), Median(server));
	}
	return 0;
}
