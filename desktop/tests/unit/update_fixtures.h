#pragma once

#include "fake_tool.h"
#include "updates/update_teardown.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tolvane::testing {

// The release feed and package server of update_feed_server.py, over HTTPS with a CA of its own.
class FeedServer {
public:
	FeedServer();
	~FeedServer();

	// Replaces what every path answers (the script's `routes.json`); the answer lists start again.
	void answer(const nlohmann::json &routes);
	// "GET <path>" for every request since the last `answer`.
	std::vector<std::string> requests();
	std::string url(const std::string &path) const;
	const std::filesystem::path &ca() const {
		return ca_;
	}

private:
	TemporaryFolder folder_;
	pid_t pid_ = -1;
	int port_ = 0;
	std::filesystem::path ca_;
};

// A minisign key pair made for this run; the secret key never leaves its folder.
class Signer {
public:
	Signer();
	// The base64 text of the public-key file, as the program is configured with it.
	std::string public_key() const;
	// The base64 text of the file's signature file, its trusted comment naming `version` as a release's does (an
	// empty one: minisign's own comment); `legacy` signs the file itself instead of its digest.
	std::string sign(const std::filesystem::path &file, const std::string &version, bool legacy = false) const;
	// The signature file itself.
	std::string signature_file(const std::filesystem::path &file, const std::string &version,
	                           bool legacy = false) const;

private:
	TemporaryFolder folder_;
};

// A stop of the owners that ends only when the test lets it, with the outcome the test set.
class HeldOwners : public updates::update_teardown::ShippedOwners {
public:
	Outcome<Done> stop_server() override;
	void release();

	Outcome<Done> outcome = Done {};

private:
	std::mutex mutex_;
	std::condition_variable released_;
	bool released_flag_ = false;
};

std::string base64(const std::string &bytes);
std::string read_file(const std::filesystem::path &file);
void write_file(const std::filesystem::path &file, const std::string &bytes);
// The notes of an app.log, each without its time stamp.
std::vector<std::string> notes_in(const std::filesystem::path &app_log);

} // namespace tolvane::testing
