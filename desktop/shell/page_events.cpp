/*
 * Hands events from sinks over to the loop, where they reach the attached window or are dropped.
 */
#include "shell/page_events.h"

namespace tolvane::shell {

PageEvents::PageEvents(runtime::Context loop) : loop_(std::move(loop)) {
}

std::shared_ptr<PageEvents> PageEvents::create(runtime::Context loop) {
	return std::shared_ptr<PageEvents>(new PageEvents(std::move(loop)));
}

EventSink PageEvents::sink() {
	return [self = shared_from_this()](const std::string &event, const std::string &payload) {
		runtime::invoke(self->loop_, [self, event, payload] {
			// Tested when the callback runs, not when the event is sent, so detach also silences
			// events still queued.
			if (self->window_) {
				self->window_(event, payload);
			}
		});
	};
}

void PageEvents::attach(EventSink window) {
	window_ = std::move(window);
}

void PageEvents::detach() {
	window_ = nullptr;
}

} // namespace tolvane::shell
