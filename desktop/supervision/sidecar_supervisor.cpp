#include "logs/recorder.h"
#include "supervision/sidecar.h"
#include "supervision/sidecar_connection.h"
#include "supervision/sidecar_threads.h"

#include <glib.h>

#include <chrono>
#include <system_error>
#include <thread>

namespace tolvane::sidecar {

namespace {

using namespace std::chrono_literals;

constexpr auto POLL_INTERVAL = 2s;
// About a minute without an exit forgives the earlier failures.
constexpr unsigned CALM_POLLS = 30;
constexpr unsigned MOST_RESTARTS_IN_A_ROW = 3;

} // namespace

void detached(std::function<void()> body) {
	try {
		std::thread(std::move(body)).detach();
	} catch (const std::system_error &) {
		g_error("failed to spawn thread");
	}
}

void Supervisor::poll() {
	std::optional<server_state::ObservedExit> exit = app_.server->observe_exit();
	if (!exit) {
		if (++quiet_polls_ >= CALM_POLLS) {
			failure_streak_ = 0;
		}
		return;
	}
	const std::string status = exit->status.describe();
	app_.server->note("the local server exited unexpectedly (" + status + ")");
	app_.emit("sidecar-exited", shell::json_text(status));
	if (failure_streak_ >= MOST_RESTARTS_IN_A_ROW) {
		app_.server->note("not restarting it again: it has failed too many times in a row");
		failed(exit->generation, "the local server keeps stopping");
		failure_streak_ = 0;
	} else {
		restart(*exit);
	}
	quiet_polls_ = 0;
}

void Supervisor::restart(const server_state::ObservedExit &exit) {
	Outcome<launch_gate::Lease> lease = launch_gate::LaunchGate::lease(app_.gate);
	if (!lease) {
		// The update that closed the gate stops and removes the exited server.
		app_.server->note("not restarting the local server: " + lease.failure());
		return;
	}
	++failure_streak_;
	Outcome<sidecar_connection::SidecarConnection> connection =
	    sidecar_connection::SidecarConnection::restarting(exit.session, [app = app_, profile = exit.session.profile()] {
		    app.emit(sidecar_connection::SIGN_IN_REFUSED, shell::json_text(profile));
	    });
	if (!connection) {
		app_.server->note("not restarting the local server: " + connection.failure());
		failed(exit.generation, connection.failure());
		return;
	}
	Outcome<server_state::Sidecar> started = spawn_sidecar(connection.value(), logs::recorder(app_));
	if (!started) {
		app_.server->note("restart failed: " + started.failure());
		failed(exit.generation, started.failure());
		return;
	}
	const server_state::Handshake handshake = started.value().handshake;
	if (!app_.server->install(exit.generation, std::move(started.value()), exit.session)) {
		app_.server->note("discarded a restart: the user had moved past it, or an update is installing");
		return;
	}
	app_.server->adopt_log_path(handshake.log);
	app_.server->note("restarted the local server on port " + std::to_string(handshake.port) + " (attempt " +
	                  std::to_string(failure_streak_) + ")");
	app_.emit("sidecar-restarted", handshake.json());
}

// Only the action that still owns the generation tells the page.
void Supervisor::failed(uint64_t generation, const std::string &text) {
	if (app_.server->clear_sidecar(generation)) {
		app_.emit("sidecar-failed", shell::json_text(text));
	}
}

void supervise_sidecar(shell::AppHandle app) {
	detached([supervisor = Supervisor(std::move(app))]() mutable {
		for (;;) {
			std::this_thread::sleep_for(POLL_INTERVAL);
			supervisor.poll();
		}
	});
}

} // namespace tolvane::sidecar
