#pragma once

#include "runtime/loop.h"

#include <atomic>
#include <thread>

namespace tolvane::testing {

// A main context of its own, iterated on a thread of its own until this goes: it reads the pipes of a call that
// blocks the test's thread, as the program's main loop reads them for a call on the blocking pool.
class LoopThread {
public:
	LoopThread();
	// Iterates the given context, which no other thread iterates while this lasts.
	explicit LoopThread(runtime::Context context);
	~LoopThread();
	LoopThread(const LoopThread &) = delete;
	LoopThread &operator=(const LoopThread &) = delete;

	const runtime::Context &context() const {
		return context_;
	}

private:
	runtime::Context context_;
	std::atomic<bool> stopping_ {false};
	std::thread thread_;
};

// The context of a loop thread that runs for as long as the tests do.
const runtime::Context &reading_loop();

} // namespace tolvane::testing
