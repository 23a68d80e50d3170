#pragma once

#include "common/event_sink.h"
#include "logs/desktop_log.h"
#include "process/launch_gate.h"
#include "runtime/loop.h"
#include "session/desktop_children.h"
#include "session/desktop_session.h"
#include "supervision/server_state.h"
#include "updates/app_updates.h"
#include "updates/eligibility.h"
#include "updates/plugin_feed.h"
#include "updates/relaunch.h"
#include "updates/update_teardown.h"

#include <memory>
#include <optional>
#include <string>

namespace tolvane::updates::shell_hooks {

// What the update machinery reaches of the program: the log its notes go to, the gate it closes, what an
// installation stops (the server and a sign-in in flight), the children a relaunch ends, and the page it tells.
// A service not made is null.
struct UpdateServices {
	std::shared_ptr<logs::DesktopLog> log;
	std::shared_ptr<launch_gate::LaunchGate> gate;
	std::shared_ptr<server_state::ServerState> server;
	std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins;
	std::shared_ptr<session::desktop_children::DesktopChildren> children;
	EventSink emit;
};

// Writes one update note into app.log while the log is managed; drops it otherwise.
logs::NoteSink update_notes(std::shared_ptr<logs::DesktopLog> log);

// The program's way for the update controller to reach the page, the log and the relaunch.
class UpdateShellHooks : public app_updates::UpdateShell {
public:
	UpdateShellHooks(std::shared_ptr<logs::DesktopLog> log, EventSink emit,
	                 std::shared_ptr<update_teardown::UpdateTeardown> teardown,
	                 std::unique_ptr<relaunch::RelaunchSeams> relaunch)
	    : notes_(update_notes(std::move(log))), emit_(std::move(emit)), teardown_(std::move(teardown)),
	      relaunch_(std::move(relaunch)) {
	}

	void announce(const state::UpdateState &state) override;
	void relaunch() override;
	void abandon_update() override;

private:
	logs::NoteSink notes_;
	EventSink emit_;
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

// Builds the controller over the program's gate, which must be made already; writes the endpoint's note. Starts
// nothing.
std::shared_ptr<app_updates::AppUpdates> assemble(const UpdateServices &services, UpdateSurroundings surroundings);

// Sets the update machinery up in these surroundings and starts its schedule on the loop and the pool.
std::shared_ptr<app_updates::AppUpdates> start(const UpdateServices &services, runtime::Context loop,
                                               std::shared_ptr<runtime::BlockingPool> blocking,
                                               UpdateSurroundings surroundings);

} // namespace tolvane::updates::shell_hooks
