#pragma once

#include "common/outcome.h"
#include "logs/desktop_log.h"
#include "logs/note_sink.h"
#include "process/launch_gate.h"
#include "session/desktop_session.h"
#include "supervision/server_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvane::updates::update_teardown {

// What the program runs from its own installed files, stopped before an update replaces them.
class ShippedOwners {
public:
	virtual ~ShippedOwners() = default;
	virtual Outcome<Done> stop_server() = 0;
};

// The owners as the application reaches them: the local server and a sign-in in flight.
class AppOwners : public ShippedOwners {
public:
	AppOwners(std::shared_ptr<server_state::ServerState> server, std::shared_ptr<logs::DesktopLog> log,
	          std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins)
	    : server_(std::move(server)), log_(std::move(log)), sign_ins_(std::move(sign_ins)) {
	}
	Outcome<Done> stop_server() override;

private:
	std::shared_ptr<server_state::ServerState> server_;
	std::shared_ptr<logs::DesktopLog> log_;
	std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins_;
};

// The outcome of one stop, published once; any number may wait for it.
class StopResult {
public:
	void publish(Outcome<Done> outcome);
	// The publisher is gone; a result it never published will not come.
	void abandon();
	// The outcome, or none when the publisher left without one or the deadline came first.
	std::optional<Outcome<Done>> wait_until(std::chrono::steady_clock::time_point deadline);
	std::optional<Outcome<Done>> wait();
	bool pending();

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	std::optional<Outcome<Done>> outcome_;
	bool publisher_alive_ = true;
};

// The receiving end of the most recent stop.
class LastQuiet {
public:
	void keep(std::shared_ptr<StopResult> stop) {
		stop_ = std::move(stop);
	}
	const std::shared_ptr<StopResult> &stop() const {
		return stop_;
	}
	// Whether the last stop has published nothing and its task still runs.
	bool still_stopping() const {
		return stop_ && stop_->pending();
	}

private:
	std::shared_ptr<StopResult> stop_;
};

struct TeardownBounds {
	// For stopping and draining together.
	std::chrono::milliseconds stop = std::chrono::seconds(120);
	// How long an abandoned installation waits for its stop before it leaves the gate to reopen later.
	std::chrono::milliseconds abandon_wait = std::chrono::seconds(30);
};

extern const char *const STILL_STOPPING;

// Quiets everything the program runs from its own files before an update is installed, and undoes the closing
// of the launch gate when the installation does not happen.
class UpdateTeardown : public std::enable_shared_from_this<UpdateTeardown> {
public:
	UpdateTeardown(std::shared_ptr<launch_gate::LaunchGate> gate, std::shared_ptr<ShippedOwners> owners,
	               logs::NoteSink notes, TeardownBounds bounds = {})
	    : gate_(std::move(gate)), owners_(std::move(owners)), notes_(std::move(notes)), bounds_(bounds) {
	}

	// Starts a stop of the owners on a thread of its own; answers its receiving end at once.
	std::shared_ptr<StopResult> stop_owners();
	// Closes the gate, stops the owners and drains the leases within the bound.
	Outcome<Done> quiet();
	// Reopens the gate once the last stop has ended, unless a newer stop began meanwhile; whether that happened
	// within the abandon wait (it still happens later when not).
	bool abandon();

	const TeardownBounds &bounds() const {
		return bounds_;
	}

private:
	void reopen_after_stop();

	std::mutex mutex_;
	LastQuiet last_;
	uint64_t generation_ = 0;
	std::shared_ptr<launch_gate::LaunchGate> gate_;
	std::shared_ptr<ShippedOwners> owners_;
	logs::NoteSink notes_;
	TeardownBounds bounds_;
};

} // namespace tolvane::updates::update_teardown
