#pragma once

// The program's one asynchronous runtime: GLib's main loop for timers and for handing results back, and a GLib
// thread pool for blocking work. Nothing else runs an event loop.

#include "common/unique_fd.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace tolvane::runtime {

// A reference to a main context that keeps it alive for as long as it is held.
using Context = std::shared_ptr<GMainContext>;
Context hold(GMainContext *context);

// Runs the function once on the thread that iterates the context.
void invoke(const Context &context, std::function<void()> function);

// Asks `tick` on the context's thread, first as soon as the loop gets to it and then every `interval`, for as
// long as it answers true. An interval of whole seconds may be kept up to a second late, so that the program
// wakes less often.
void poll(const Context &context, std::chrono::milliseconds interval, std::function<bool()> tick);

// Takes a function of `after` back before it runs; once it ran, nothing. Callable from any thread.
using Cancel = std::function<void()>;

// Runs the function once on the context's thread, `delay` from now (a delay of whole seconds as `poll` keeps it).
Cancel after(const Context &context, std::chrono::milliseconds delay, std::function<void()> function);

// Runs the function once on the context's thread when the descriptor becomes readable (or fails), then closes it.
void when_readable(const Context &context, UniqueFd descriptor, std::function<void()> function);

// Asks `read` on the context's thread each time the descriptor is readable (or fails), for as long as it answers
// true; then closes the descriptor.
void while_readable(const Context &context, UniqueFd descriptor, std::function<bool(int descriptor)> read);

// Reads the descriptor on the context's thread as it becomes readable, handing each piece to `take` for as long as
// it answers true; once the descriptor ended or failed, or `take` answered false, `ended` runs once and the
// descriptor is closed.
void read_until_end(const Context &context, UniqueFd descriptor, std::function<bool(std::string_view bytes)> take,
                    std::function<void()> ended);

// Threads for work that blocks (calls of the command-line tool, waits for children). Each job's value is handed
// back to a function on the context's thread. After shutdown, queued jobs are dropped, jobs still running finish
// unobserved and their values are discarded: the program's exit never waits for them.
class BlockingPool {
public:
	BlockingPool(Context context, int threads);
	~BlockingPool();
	BlockingPool(const BlockingPool &) = delete;
	BlockingPool &operator=(const BlockingPool &) = delete;

	template <class T>
	void run(std::function<T()> work, std::function<void(T)> then) {
		submit([work = std::move(work), then = std::move(then), context = context_, open = open_]() {
			auto value = std::make_shared<T>(work());
			invoke(context, [then, value, open] {
				if (open->load()) {
					then(std::move(*value));
				}
			});
		});
	}

	void shutdown();

private:
	void submit(std::function<void()> job);

	Context context_;
	std::shared_ptr<std::atomic<bool>> open_;
	GThreadPool *pool_ = nullptr;
};

} // namespace tolvane::runtime
