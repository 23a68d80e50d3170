// The release feed's record: read or refused, never more. An offer is newer than the running version, names a
// package for one of the build's platforms, and carries that package's address and signature as the feed gave them.

#include "tolvane_fuzz_seeds.hpp"
#include "updates/semver.h"
#include "updates/updater.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace tolvane::updates;

const char *const RUNNING = "0.7.1";

// The order of the targets matters: the check at the end expects the package of the first one that
// the record holds.
updater::UpdaterConfig Config() {
	updater::UpdaterConfig config;
	config.current_version = RUNNING;
	config.targets = {"linux-x86_64-appimage", "linux-x86_64"};
	return config;
}

[[noreturn]] void Fail(const char *what) {
	std::fprintf(stderr, "%s\n", what);
	std::abort();
}

} // namespace

std::vector<std::string> TolvaneFuzzSeeds() {
	return {R"({"version":"0.7.2","notes":"n","pub_date":"2026-03-01T09:30:12Z","platforms":{"linux-x86_64-appimage":)"
	        R"({"url":"https://h/p.AppImage","signature":"c2ln"}}})",
	        R"({"version":"1.0.0-pre.1+b","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})",
	        R"({"version":"0.7.1","platforms":{}})", R"({"version":"v0.8.0","platforms":{"linux-x86_64":{}}})",
	        R"({"version":"0.8.0","platforms":{"linux-aarch64":{"url":"u","signature":"s"}}})"};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
	std::string record(reinterpret_cast<const char *>(data), size);
	auto read = updater::read_release(Config(), record);
	// The result is nested. This pointer is null when the record was refused; otherwise the inner
	// variant still has to be asked whether it holds an offer or NothingNewer.
	auto *offers = std::get_if<std::variant<updater::NothingNewer, updater::Offer>>(&read);
	if (!offers) {
		return 0;
	}
	auto *offer = std::get_if<updater::Offer>(offers);
	if (!offer) {
		return 0;
	}
	auto offered = semver::Version::parse(offer->version);
	auto running = semver::Version::parse(RUNNING);
	// An equal version fails too, so a record for 0.7.1 must never become an offer, and neither
	// must a version that semver cannot parse.
	if (!offered || !running || semver::compare(*offered, *running) <= 0) {
		Fail("an offer that is not newer than the running version");
	}
	// The record is parsed again here, independently of read_release, so that the offer is
	// compared with what the feed really said.
	auto parsed = nlohmann::json::parse(record, nullptr, false);
	if (!parsed.is_object() || !parsed.contains("platforms") || !parsed["platforms"].is_object()) {
		Fail("an offer from a record without platforms");
	}
	bool found = false;
	for (auto target : Config().targets) {
		auto package = parsed["platforms"].find(target);
		if (package != parsed["platforms"].end() && package->is_object()) {
			// A missing field reads as an empty string, so it matches only if the offer's field is
			// empty as well.
			found = package->value("url", std::string()) == offer->url &&
			        package->value("signature", std::string()) == offer->signature;
			// The first target with an object entry decides, even when it does not match. A record
			// with both targets must therefore offer linux-x86_64-appimage; an offer of the
			// linux-x86_64 package would fail.
			break;
		}
	}
	if (!found) {
		Fail("an offer whose package is not the first of this build's platforms");
	}
	return 0;
}
