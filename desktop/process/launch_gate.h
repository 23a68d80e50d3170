#pragma once

#include "common/outcome.h"
#include "runtime/loop.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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
class LaunchGate : public std::enable_shared_from_this<LaunchGate> {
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
	// Calls `done` on the context's thread once the gate is open: as soon as the loop gets to it when it is, else
	// once it reopens.
	static void opened(const std::shared_ptr<LaunchGate> &gate, const runtime::Context &context,
	                   std::function<void()> done);
	// How many calls of `opened` wait for the gate to reopen.
	size_t waiting();

private:
	friend class Lease;
	struct Waiter {
		runtime::Context context;
		std::function<void()> done;
	};
	void end_lease();
	// On the waiter's context: calls it when the gate is open, else keeps it for the reopening.
	static void call_or_keep(const std::shared_ptr<LaunchGate> &gate, Waiter waiter);

	std::mutex mutex_;
	std::condition_variable drained_;
	GateState state_;
	std::vector<Waiter> waiters_;
};

extern const char *const INSTALLING_AN_UPDATE;

} // namespace tolvane::launch_gate
