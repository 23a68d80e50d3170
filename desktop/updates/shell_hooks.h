#pragma once

#include "shell/app_handle.h"
#include "updates/app_updates.h"
#include "updates/eligibility.h"
#include "updates/plugin_feed.h"
#include "updates/relaunch.h"
#include "updates/update_teardown.h"

#include <memory>
#include <optional>
#include <string>

namespace tolvane::updates::shell_hooks {

// Writes one update note into app.log while the log is managed; drops it otherwise.
logs::NoteSink update_notes(const shell::AppHandle &app);

// The program's way for the update controller to reach the page, the log and the relaunch.
class UpdateShellHooks : public app_updates::UpdateShell {
public:
	UpdateShellHooks(shell::AppHandle app, std::shared_ptr<update_teardown::UpdateTeardown> teardown,
	                 std::unique_ptr<relaunch::RelaunchSeams> relaunch)
	    : app_(std::move(app)), teardown_(std::move(teardown)), relaunch_(std::move(relaunch)) {
	}

	void announce(const state::UpdateState &state) override;
	void relaunch() override;
	void abandon_update() override;

private:
	shell::AppHandle app_;
	std::shared_ptr<update_teardown::UpdateTeardown> teardown_;
	std::unique_ptr<relaunch::RelaunchSeams> relaunch_;
};

// What the update machinery reads of its surroundings once, at start.
struct UpdateSurroundings {
	eligibility::PackageKind package_kind = eligibility::PackageKind::None;
	std::optional<std::string> appimage;
	std::optional<std::string> endpoint;
	plugin_feed::FeedSettings feed;
	update_teardown::TeardownBounds bounds;
	// What an installation stops; none means the application's local server and sign-in.
	std::shared_ptr<update_teardown::ShippedOwners> owners;
	relaunch::Exec exec = relaunch::exec_program;
	app_updates::Clock clock = app_updates::Clock::real();

	static UpdateSurroundings of_this_process();
};

// Builds the controller over the application's gate and server state, which must be managed already, and keeps
// it in the handle; writes the endpoint's note. Starts nothing.
std::shared_ptr<app_updates::AppUpdates> assemble(shell::AppHandle &app, UpdateSurroundings surroundings);

// Sets the update machinery up in these surroundings and starts its schedule.
void start(shell::AppHandle &app, UpdateSurroundings surroundings);

} // namespace tolvane::updates::shell_hooks
