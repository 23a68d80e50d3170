#pragma once
// Events for the page: sent from any thread, delivered on the main loop's thread to the main window while it stands.
// The threads that send them (the machine's set-up, the sidecar's supervisor) are never waited for when the program
// ends, so a sink shares this and nothing of the program's own state, and what it sends once the window is gone,
// or the loop has ended, goes nowhere.
#include "common/event_sink.h"
#include "runtime/loop.h"

#include <memory>

namespace tolvane::shell {

class PageEvents : public std::enable_shared_from_this<PageEvents> {
public:
	static std::shared_ptr<PageEvents> create(runtime::Context loop);

	// A sink for any thread; it keeps this alive for as long as it is held.
	EventSink sink();
	// On the loop's thread: from now on events go to `window`, until `detach`.
	void attach(EventSink window);
	void detach();

private:
	explicit PageEvents(runtime::Context loop);

	runtime::Context loop_;
	// Read and written on the loop's thread only.
	EventSink window_;
};

} // namespace tolvane::shell
