#pragma once

#include "common/outcome.h"
#include "runtime/loop.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvane::launch_gate {

class LaunchGate;

// Permission for one piece of work that starts or talks to the command-line tool; ends when destroyed.
class Lease {
public:
	explicit Lease(std::shared_ptr<LaunchGate> gate) : gate_(std::move(gate)) {
	}
	Lease(Lease &&) = default;
	Lease &operator=(Lease &&) = default;
	Lease(const Lease &) = delete;
	Lease &operator=(const Lease &) = delete;
	~Lease();

private:
	std::shared_ptr<LaunchGate> gate_;
};

struct GateState {
	uint64_t leases = 0;
	bool closed = false;
};

// Says whether new work may start the tool: closed while an update installs, which then waits for the leases of
// the work already running to drain.
class LaunchGate {
public:
	static std::shared_ptr<LaunchGate> create() {
		return std::make_shared<LaunchGate>();
	}

	// A lease, or "Tolvane is installing an update".
	static Outcome<Lease> lease(const std::shared_ptr<LaunchGate> &gate);
	void close();
	void reopen();
	bool is_closed();
	// Whether no lease is held, waiting at most the time-out for the last one to end.
	bool drain(std::chrono::steady_clock::duration timeout);
	// Calls `done` on the context's thread once the gate is open, looking every 100 ms.
	static void opened(const std::shared_ptr<LaunchGate> &gate, const runtime::Context &context,
	                   std::function<void()> done);

private:
	friend class Lease;
	void end_lease();

	std::mutex mutex_;
	std::condition_variable drained_;
	GateState state_;
};

extern const char *const INSTALLING_AN_UPDATE;

} // namespace tolvane::launch_gate
