/*
 * Counts leases and queues callbacks under one mutex. Closing refuses new leases but leaves held
 * ones running, so a caller closes first, then drains. Callbacks go through `call_or_keep` on
 * their own context, when handed in and again after a reopening.
 */
#include "process/launch_gate.h"

namespace tolvane::launch_gate {

const char *const INSTALLING_AN_UPDATE = "Tolvane is installing an update";

Lease::~Lease() {
	// A moved-from lease has a null gate and gives nothing back.
	if (gate_) {
		gate_->end_lease();
	}
}

Outcome<Lease> LaunchGate::lease(const std::shared_ptr<LaunchGate> &gate) {
	{
		std::lock_guard<std::mutex> lock(gate->mutex_);
		if (gate->state_.closed) {
			return Failure {INSTALLING_AN_UPDATE};
		}
		++gate->state_.leases;
	}
	return Lease(gate);
}

void LaunchGate::end_lease() {
	std::lock_guard<std::mutex> lock(mutex_);
	if (--state_.leases == 0) {
		drained_.notify_all();
	}
}

void LaunchGate::close() {
	std::lock_guard<std::mutex> lock(mutex_);
	state_.closed = true;
}

void LaunchGate::reopen() {
	std::vector<Waiter> woken;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		state_.closed = false;
		// Taken out under the lock but invoked after it, as `call_or_keep` locks the same mutex.
		woken.swap(waiters_);
	}
	// A waiter runs on its own context, where the gate may have closed again meanwhile.
	for (Waiter &waiter : woken) {
		// Copied first, because the capture moves `waiter` away within the same call.
		runtime::Context context = waiter.context;
		runtime::invoke(context, [gate = shared_from_this(), waiter = std::move(waiter)]() mutable {
			call_or_keep(gate, std::move(waiter));
		});
	}
}

bool LaunchGate::is_closed() {
	std::lock_guard<std::mutex> lock(mutex_);
	return state_.closed;
}

bool LaunchGate::drain(std::chrono::steady_clock::duration timeout) {
	std::unique_lock<std::mutex> lock(mutex_);
	drained_.wait_until(lock, std::chrono::steady_clock::now() + timeout, [this] { return state_.leases == 0; });
	return state_.leases == 0;
}

void LaunchGate::opened(const std::shared_ptr<LaunchGate> &gate, const runtime::Context &context,
                        std::function<void()> done) {
	runtime::invoke(context, [gate, waiter = Waiter {context, std::move(done)}]() mutable {
		call_or_keep(gate, std::move(waiter));
	});
}

size_t LaunchGate::waiting() {
	std::lock_guard<std::mutex> lock(mutex_);
	return waiters_.size();
}

void LaunchGate::call_or_keep(const std::shared_ptr<LaunchGate> &gate, Waiter waiter) {
	{
		// Check and push share one lock, so a `reopen` cannot slip between them and strand the
		// waiter.
		std::lock_guard<std::mutex> lock(gate->mutex_);
		if (gate->state_.closed) {
			gate->waiters_.push_back(std::move(waiter));
			return;
		}
	}
	// Runs unlocked, so `done` may itself take a lease.
	waiter.done();
}

} // namespace tolvane::launch_gate
