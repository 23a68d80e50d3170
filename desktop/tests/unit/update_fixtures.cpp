/*
 * Gives the update tests a feed and package server, signatures made with minisign, a shutdown that
 * waits for the test, and small file helpers. The test writes the server's answers into a folder
 * shared with the Python process and reads the request log from that same folder. A server or
 * minisign that fails is reported without stopping the test, so later steps may run with empty
 * results.
 */
#include "update_fixtures.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::testing {

namespace {

// Runs a program to its end; its standard output.
std::string run(const std::vector<std::string> &args) {
	std::vector<char *> argv;
	for (const std::string &arg : args) {
		argv.push_back(const_cast<char *>(arg.c_str()));
	}
	argv.push_back(nullptr);
	gchar *out = nullptr;
	gint status = 0;
	GError *error = nullptr;
	bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
	                        &status, &error);
	std::string text = out ? out : "";
	g_free(out);
	if (!ran || !g_spawn_check_wait_status(status, nullptr)) {
		ADD_FAILURE() << args[0] << " failed" << (error ? std::string(": ") + error->message : "");
	}
	g_clear_error(&error);
	return text;
}

} // namespace

FeedServer::FeedServer() {
	// By its absolute path: ctest runs the tests in another folder than the one the build names sources from.
	std::string script = TOLVANE_UPDATE_FEED_SERVER;
	const char *argv[] = {"python3", script.c_str(), folder_.path().c_str(), nullptr};
	gint out = -1;
	GError *error = nullptr;
	if (!g_spawn_async_with_pipes(nullptr, const_cast<char **>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
	                              &pid_, nullptr, &out, nullptr, &error)) {
		ADD_FAILURE() << "the feed server did not start: " << error->message;
		g_clear_error(&error);
		return;
	}
	std::string line;
	char c;
	// Stops at the newline: the server keeps running, so waiting for the end of its output would
	// not return.
	while (read(out, &c, 1) == 1 && c != '\n') {
		line += c;
	}
	close(out);
	nlohmann::json started = nlohmann::json::parse(line, nullptr, false);
	if (!started.is_object()) {
		ADD_FAILURE() << "the feed server said " << line;
		return;
	}
	port_ = started["port"].get<int>();
	ca_ = started["ca"].get<std::string>();
}

FeedServer::~FeedServer() {
	// `pid_` is still -1 if the start failed, and kill with -1 would signal every process this
	// user may signal.
	if (pid_ > 0) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
}

void FeedServer::answer(const nlohmann::json &routes) {
	// The old log goes first so that no request to the new routes is lost with it; the rename then
	// swaps the routes in one step, so the server cannot read a half-written file.
	std::filesystem::remove(folder_.path() / "requests.log");
	std::filesystem::path staged = folder_.path() / "routes.json.new";
	write_file(staged, routes.dump());
	std::filesystem::rename(staged, folder_.path() / "routes.json");
}

std::vector<std::string> FeedServer::requests() {
	std::istringstream log(
	    std::filesystem::exists(folder_.path() / "requests.log") ? read_file(folder_.path() / "requests.log") : "");
	std::vector<std::string> lines;
	for (std::string line; std::getline(log, line);) {
		lines.push_back(line);
	}
	return lines;
}

std::string FeedServer::url(const std::string &path) const {
	return "https://127.0.0.1:" + std::to_string(port_) + path;
}

Signer::Signer() {
	std::string folder = folder_.path();
	// -W makes a key without a password, so minisign does not stop to ask for one.
	run({"minisign", "-G", "-W", "-p", folder + "/key.pub", "-s", folder + "/key.sec"});
}

std::string Signer::public_key() const {
	return base64(read_file(folder_.path() / "key.pub"));
}

std::string Signer::sign(const std::filesystem::path &file, const std::string &version, bool legacy) const {
	return base64(signature_file(file, version, legacy));
}

std::string Signer::signature_file(const std::filesystem::path &file, const std::string &version, bool legacy) const {
	std::string signature = folder_.path() / "signature.minisig";
	std::vector<std::string> args = {"minisign", "-S", "-s", folder_.path() / "key.sec", "-m", file, "-x", signature};
	if (!version.empty()) {
		// For version 0.7.2 and a file named package the trusted comment is "version:0.7.2", a
		// tab, then "file:package".
		args.insert(args.end(), {"-t", "version:" + version + "\tfile:" + file.filename().string()});
	}
	if (legacy) {
		args.push_back("-l");
	}
	run(args);
	return read_file(signature);
}

Outcome<Done> HeldOwners::stop_server() {
	std::unique_lock<std::mutex> lock(mutex_);
	// A release that came first is remembered by the flag, so the wait ends at once; the mutex
	// also makes an outcome set before release() visible here.
	released_.wait(lock, [this] { return released_flag_; });
	return outcome;
}

void HeldOwners::release() {
	std::lock_guard<std::mutex> lock(mutex_);
	released_flag_ = true;
	released_.notify_all();
}

std::string base64(const std::string &bytes) {
	// Each started group of 3 bytes takes 4 characters, plus one for the NUL that EVP_EncodeBlock
	// writes: 5 bytes need 4 * 2 + 1 = 9, and the returned length 8 cuts the NUL off.
	std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
	int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
	                             reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
	out.resize(static_cast<size_t>(length));
	return out;
}

std::string read_file(const std::filesystem::path &file) {
	std::ifstream in(file, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path &file, const std::string &bytes) {
	std::ofstream(file, std::ios::binary) << bytes;
}

std::vector<std::string> notes_in(const std::filesystem::path &app_log) {
	std::istringstream log(std::filesystem::exists(app_log) ? read_file(app_log) : "");
	std::vector<std::string> notes;
	for (std::string line; std::getline(log, line);) {
		// "[t] update: Checking" has its "] " at 2, so the note starts at 4; a line without a
		// stamp is kept whole.
		size_t stamp_end = line.find("] ");
		notes.push_back(line[0] == '[' && stamp_end != std::string::npos ? line.substr(stamp_end + 2) : line);
	}
	return notes;
}

} // namespace tolvane::testing
