#pragma once

#include "common/outcome.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::updates::updater {

// What the application updater is built with for one check.
struct UpdaterConfig {
	std::vector<std::string> endpoints;
	// The base64 text of a minisign public-key file.
	std::string public_key;
	std::string current_version;
	// The feed's platform keys this build can run, best first; empty when this system has no build at all.
	std::vector<std::string> targets;
	bool supported_os = true;
	// A CA bundle to trust instead of the system's.
	std::optional<std::filesystem::path> ca_file;
	// The AppImage the program runs as, which an installation replaces.
	std::optional<std::filesystem::path> install_path;
};

enum class FailureKind {
	ReleaseNotFound,
	UnsupportedArch,
	UnsupportedOs,
	TargetNotFound,
	TargetsNotFound,
	// The HTTP client could not send the request or read the answer.
	Transport,
	// The package server answered with an unsuccessful status.
	Status,
	Signature,
	Install,
	Configuration,
};

struct UpdaterFailure {
	FailureKind kind;
	std::string message;
	// The request's address, for the HTTP client's failures.
	std::optional<std::string> url;

	// Worded for the log, the address included.
	std::string description() const;
	// Worded for people: the HTTP client's failures lose their address.
	std::string without_url() const;
	// The message a failed package request carries, for the retry rule; none for every other failure.
	std::optional<std::string> status_message() const;
};

template <class T>
using Result = std::variant<T, UpdaterFailure>;

// The release the feed offers for this platform.
struct Offer {
	std::string version;
	std::optional<std::string> notes;
	std::string url;
	std::string signature;
};

// The same release as the feed announced it: version, package and signature.
bool same_release(const Offer &one, const Offer &other);

struct NothingNewer {};

// Told each chunk's length and the size the server announced.
using ChunkProgress = std::function<void(uint64_t length, std::optional<uint64_t> total)>;

// Reads the release feed, downloads and verifies a package, and puts it in place of the running AppImage.
class Updater {
public:
	explicit Updater(UpdaterConfig config) : config_(std::move(config)) {
	}

	Result<std::variant<NothingNewer, Offer>> check() const;
	// Whether the offer's signature is a minisign signature by the release key naming the announced version: all
	// that can be judged before the package is downloaded.
	Result<Done> judge(const Offer &offer) const;
	// The package's bytes once its signature verifies.
	Result<std::string> download(const Offer &offer, const ChunkProgress &progress) const;
	Result<Done> install(const std::string &bytes) const;

private:
	UpdaterConfig config_;
};

// The offer a release record makes to this build, or why it makes none; `record` is the feed's JSON text.
Result<std::variant<NothingNewer, Offer>> read_release(const UpdaterConfig &config, const std::string &record);

} // namespace tolvane::updates::updater
