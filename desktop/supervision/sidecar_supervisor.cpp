#include "logs/desktop_log.h"
#include "supervision/sidecar.h"
#include "supervision/sidecar_connection.h"

#include <chrono>
#include <memory>

namespace tolvane::sidecar {

namespace {

using namespace std::chrono_literals;

constexpr auto LOOK_AGAIN = 2s;
constexpr auto CALM = 60s;
constexpr unsigned MOST_RESTARTS_IN_A_ROW = 3;

// The supervisor's looks, woken on the main loop and run on the blocking pool; while one runs, a wake only asks
// for another after it.
class SupervisorLoop : public std::enable_shared_from_this<SupervisorLoop> {
public:
	explicit SupervisorLoop(shell::AppHandle app) : app_(app), supervisor_(std::move(app)) {
	}

	// On the loop: wakes a look when the running server exits. Without process descriptors it looks every
	// 2 seconds instead, once a server runs.
	void watch_running() {
		std::optional<UniqueFd> watch = app_.server->exit_watch();
		if (!watch) {
			return;
		}
		if (watch->valid()) {
			runtime::when_readable(app_.loop, std::move(*watch), [self = shared_from_this()] { self->look(); });
		} else if (!looking_every_interval_) {
			looking_every_interval_ = true;
			runtime::poll(app_.loop, LOOK_AGAIN, [self = shared_from_this()] {
				self->look();
				return true;
			});
		}
	}

	// On the loop.
	void look() {
		if (looking_) {
			look_again_ = true;
			return;
		}
		looking_ = true;
		std::shared_ptr<SupervisorLoop> self = shared_from_this();
		app_.blocking->run<bool>(
		    [self] {
			    self->supervisor_.poll();
			    return self->app_.server->observe_exit().has_value();
		    },
		    [self](bool exit_waits) { self->looked(exit_waits); });
	}

private:
	void looked(bool exit_waits) {
		looking_ = false;
		if (std::exchange(look_again_, false)) {
			look();
		} else if (exit_waits) {
			runtime::after(app_.loop, LOOK_AGAIN, [self = shared_from_this()] { self->look(); });
		}
	}

	shell::AppHandle app_;
	Supervisor supervisor_;
	bool looking_ = false;
	bool look_again_ = false;
	bool looking_every_interval_ = false;
};

} // namespace

void Supervisor::poll() {
	std::optional<server_state::ObservedExit> exit = app_.server->observe_exit();
	if (!exit) {
		return;
	}
	if (calm_since_ && clock_() - *calm_since_ >= CALM) {
		failure_streak_ = 0;
	}
	const std::string status = exit->status.describe();
	app_.log->note("the local server exited unexpectedly (" + status + ")");
	app_.emit("sidecar-exited", shell::json_text(status));
	if (failure_streak_ >= MOST_RESTARTS_IN_A_ROW) {
		app_.log->note("not restarting it again: it has failed too many times in a row");
		failed(exit->generation, "the local server keeps stopping");
		failure_streak_ = 0;
	} else {
		restart(*exit);
	}
	calm_since_ = clock_();
}

void Supervisor::restart(const server_state::ObservedExit &exit) {
	Outcome<launch_gate::Lease> lease = launch_gate::LaunchGate::lease(app_.gate);
	if (!lease) {
		// The update that closed the gate stops and removes the exited server.
		app_.log->note("not restarting the local server: " + lease.failure());
		return;
	}
	++failure_streak_;
	Outcome<sidecar_connection::SidecarConnection> connection =
	    sidecar_connection::SidecarConnection::restarting(exit.session, [app = app_, profile = exit.session.profile()] {
		    app.emit(sidecar_connection::SIGN_IN_REFUSED, shell::json_text(profile));
	    });
	if (!connection) {
		app_.log->note("not restarting the local server: " + connection.failure());
		failed(exit.generation, connection.failure());
		return;
	}
	Outcome<server_state::Sidecar> started = spawn_sidecar(connection.value(), logs::recorder(app_.log));
	if (!started) {
		app_.log->note("restart failed: " + started.failure());
		failed(exit.generation, started.failure());
		return;
	}
	const server_state::Handshake handshake = started.value().handshake;
	if (!app_.server->install(exit.generation, std::move(started.value()), exit.session)) {
		app_.log->note("discarded a restart: the user had moved past it, or an update is installing");
		return;
	}
	app_.log->adopt_log_path(handshake.log);
	app_.log->note("restarted the local server on port " + std::to_string(handshake.port) + " (attempt " +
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
	auto supervision = std::make_shared<SupervisorLoop>(app);
	app.server->on_install(
	    [loop = app.loop, supervision] { runtime::invoke(loop, [supervision] { supervision->watch_running(); }); });
	runtime::invoke(app.loop, [supervision] {
		supervision->watch_running();
		supervision->look();
	});
}

} // namespace tolvane::sidecar
