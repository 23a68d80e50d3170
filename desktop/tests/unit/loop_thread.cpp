#include "loop_thread.h"

namespace tolvane::testing {

namespace {

runtime::Context context_of_its_own() {
	GMainContext *own = g_main_context_new();
	runtime::Context context = runtime::hold(own);
	g_main_context_unref(own);
	return context;
}

} // namespace

LoopThread::LoopThread() : LoopThread(context_of_its_own()) {
}

LoopThread::LoopThread(runtime::Context context) : context_(std::move(context)) {
	thread_ = std::thread([this] {
		while (!stopping_.load()) {
			g_main_context_iteration(context_.get(), TRUE);
		}
	});
}

LoopThread::~LoopThread() {
	stopping_.store(true);
	// A wake-up made before the thread blocks is kept, so none is lost.
	g_main_context_wakeup(context_.get());
	thread_.join();
}

const runtime::Context &reading_loop() {
	static const LoopThread loop;
	return loop.context();
}

} // namespace tolvane::testing
