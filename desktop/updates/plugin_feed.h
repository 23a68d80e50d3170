#pragma once

#include "common/outcome.h"
#include "updates/download_retry.h"
#include "updates/install_timing.h"
#include "updates/updater.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvane::updates::plugin_feed {

struct NotPublished {};
struct NoBuild {};
struct CheckFailed {
	std::string reason;
};
// The release on offer, refused before anything was downloaded.
struct Refused {
	updater::Offer offer;
	std::string reason;
};
using CheckOutcome = std::variant<updater::NothingNewer, updater::Offer, NotPublished, NoBuild, CheckFailed, Refused>;

// One failed attempt at the package: the message the retry rule and the notes read, and the text for people.
struct DownloadFailure {
	std::optional<std::string> status_message;
	std::string message;
	std::string reason;
	// The package came whole and its signature refused it: downloading it again changes nothing.
	bool refused = false;
};
using DownloadOutcome = std::variant<std::string, DownloadFailure>;

// The release feed as the update controller sees it.
class UpdateFeed {
public:
	virtual ~UpdateFeed() = default;
	virtual CheckOutcome check() = 0;
	// One attempt: the verified package's bytes.
	virtual DownloadOutcome download(const updater::Offer &offer, const updater::ChunkProgress &progress) = 0;
	// Puts the package in place of the running program; a failure comes back as its text.
	virtual std::optional<std::string> install(const updater::Offer &offer, const std::string &bytes) = 0;
	virtual const download_retry::DownloadRetry &retry() const = 0;
};

// What the program is configured to update from.
struct FeedSettings {
	std::string endpoint;
	std::string public_key;
	std::string version;
	std::vector<std::string> targets;
	std::optional<std::filesystem::path> ca_file;
	std::optional<std::filesystem::path> install_path;
	std::filesystem::path temporary_folder;

	// The configured feed for this build, installing over the AppImage it runs as, if any.
	static FeedSettings of_this_build(const std::optional<std::string> &appimage);
};

// Absent, an accepted URL, or the refusal of the value the environment gave.
using EndpointOverride = std::optional<Outcome<std::string>>;

extern const char *const ENDPOINT_REFUSED;

// The update controller's road to the feed, over the application updater.
class PluginFeed : public UpdateFeed {
public:
	PluginFeed(FeedSettings settings, EndpointOverride endpoint, std::shared_ptr<install_timing::InstallTiming> timing,
	           download_retry::DownloadRetry retry = download_retry::DownloadRetry::standard())
	    : settings_(std::move(settings)), override_(std::move(endpoint)), timing_(std::move(timing)),
	      retry_(std::move(retry)) {
	}

	// An https URL without user information, trimmed; else ENDPOINT_REFUSED.
	static Outcome<std::string> endpoint(const std::string &text);
	// Without its query and fragment, for notes.
	static std::string shown(const std::string &url);
	static std::string reason(const updater::UpdaterFailure &failure);

	Outcome<updater::Updater> updater() const;

	CheckOutcome check() override;
	DownloadOutcome download(const updater::Offer &offer, const updater::ChunkProgress &progress) override;
	std::optional<std::string> install(const updater::Offer &offer, const std::string &bytes) override;
	const download_retry::DownloadRetry &retry() const override {
		return retry_;
	}

private:
	FeedSettings settings_;
	EndpointOverride override_;
	std::shared_ptr<install_timing::InstallTiming> timing_;
	download_retry::DownloadRetry retry_;
};

} // namespace tolvane::updates::plugin_feed
