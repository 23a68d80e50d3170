#include "process/launch_gate.h"

namespace tolvane::launch_gate {

const char *const INSTALLING_AN_UPDATE = "Tolvane is installing an update";

Lease::~Lease() {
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
	std::lock_guard<std::mutex> lock(mutex_);
	state_.closed = false;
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
	runtime::poll(context, std::chrono::milliseconds(100), [gate, done = std::move(done)] {
		if (gate->is_closed()) {
			return true;
		}
		done();
		return false;
	});
}

} // namespace tolvane::launch_gate
