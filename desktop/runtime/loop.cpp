/*
 * Wraps GLib's sources and thread pool in functions that take C++ callables. Each callable is
 * moved to the heap and handed to a source as its data, and from then on the source's destroy
 * function or the callback itself frees it. The context keeps an attached source alive, so the
 * reference from its creation is dropped at once, except in after, where cancelling needs it. Jobs
 * of the pool run on other threads and come back to the context's thread through invoke.
 */
#include "runtime/loop.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>

namespace tolvane::runtime {

Context hold(GMainContext *context) {
	return Context(g_main_context_ref(context), g_main_context_unref);
}

namespace {

struct Invocation {
	std::function<void()> function;
};

// G_SOURCE_REMOVE makes GLib destroy the source, which calls free_invocation; the same happens to
// a source that is destroyed before it ran, so the function is freed once either way.
gboolean run_invocation(gpointer data) {
	static_cast<Invocation *>(data)->function();
	return G_SOURCE_REMOVE;
}

void free_invocation(gpointer data) {
	delete static_cast<Invocation *>(data);
}

// Holds no reference to its context: the context holds the poller's source, and a reference back would keep both
// alive for good.
struct Poller {
	std::chrono::milliseconds interval;
	std::function<bool()> tick;
};

void free_poller(gpointer data) {
	delete static_cast<Poller *>(data);
}

gboolean poll_again(gpointer data) {
	return static_cast<Poller *>(data)->tick() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Whole seconds go to GLib's second timer, which wakes the process together with other such timers.
GSource *timer_every(std::chrono::milliseconds interval) {
	// 2000 ms becomes a timer of 2 seconds, while 1500 ms and 0 ms stay on the millisecond timer,
	// since a division would cut them to 1 and 0.
	if (interval.count() >= 1000 && interval.count() % 1000 == 0) {
		return g_timeout_source_new_seconds(static_cast<guint>(interval.count() / 1000));
	}
	return g_timeout_source_new(static_cast<guint>(interval.count()));
}

// Owns the poller when it is called, because its idle source has no destroy function: it must
// either delete the poller or pass it to the timer, which frees it through free_poller.
gboolean poll_first(gpointer data) {
	auto *poller = static_cast<Poller *>(data);
	if (!poller->tick()) {
		delete poller;
		return G_SOURCE_REMOVE;
	}
	GSource *timer = timer_every(poller->interval);
	g_source_set_callback(timer, poll_again, poller, free_poller);
	// The running source knows its context, which the poller itself does not hold.
	g_source_attach(timer, g_source_get_context(g_main_current_source()));
	g_source_unref(timer);
	return G_SOURCE_REMOVE;
}

// Owns the descriptor, so it stays open while the source watches it and closes when the source
// frees this.
struct Readable {
	UniqueFd descriptor;
	std::function<bool(int)> read;
};

gboolean run_readable(gint descriptor, GIOCondition, gpointer data) {
	return static_cast<Readable *>(data)->read(descriptor) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void free_readable(gpointer data) {
	delete static_cast<Readable *>(data);
}

constexpr size_t READ_BUFFER = 8192;

// What one readable descriptor has, handed on; false once it ended or failed, or `take` wants no more.
bool read_some(int descriptor, const std::function<bool(std::string_view)> &take) {
	char buffer[READ_BUFFER];
	// One read per wake-up: what is left keeps the descriptor readable and brings the next call.
	// With 20000 bytes waiting, full reads give 8192, 8192 and 3616.
	ssize_t count = ::read(descriptor, buffer, sizeof(buffer));
	if (count > 0) {
		return take(std::string_view(buffer, static_cast<size_t>(count)));
	}
	// An interrupted or empty read is no end, so watching goes on; a count of 0 is the end of the
	// stream.
	return count < 0 && (errno == EINTR || errno == EAGAIN);
}

void run_job(gpointer data, gpointer) {
	auto *job = static_cast<std::function<void()> *>(data);
	(*job)();
	delete job;
}

} // namespace

void invoke(const Context &context, std::function<void()> function) {
	GSource *source = g_idle_source_new();
	g_source_set_callback(source, run_invocation, new Invocation {std::move(function)}, free_invocation);
	g_source_attach(source, context.get());
	g_source_unref(source);
}

void poll(const Context &context, std::chrono::milliseconds interval, std::function<bool()> tick) {
	GSource *first = g_idle_source_new();
	g_source_set_callback(first, poll_first, new Poller {interval, std::move(tick)}, nullptr);
	g_source_attach(first, context.get());
	g_source_unref(first);
}

// The returned function holds the reference from the timer's creation, so the source stays valid
// for it even after the timer ran. Dropping that function cancels nothing, as the context still
// holds the timer.
Cancel after(const Context &context, std::chrono::milliseconds delay, std::function<void()> function) {
	GSource *timer = timer_every(delay);
	g_source_set_callback(timer, run_invocation, new Invocation {std::move(function)}, free_invocation);
	g_source_attach(timer, context.get());
	// Destroying a source that already ran, or was destroyed, does nothing.
	std::shared_ptr<GSource> held(timer, g_source_unref);
	return [held] {
		g_source_destroy(held.get());
	};
}

void when_readable(const Context &context, UniqueFd descriptor, std::function<void()> function) {
	while_readable(context, std::move(descriptor), [function = std::move(function)](int) {
		function();
		return false;
	});
}

void while_readable(const Context &context, UniqueFd descriptor, std::function<bool(int descriptor)> read) {
	auto *readable = new Readable {std::move(descriptor), std::move(read)};
	// Errors and hang-ups wake the callback as well, so a reader learns of the end even when no
	// data comes.
	GSource *source = g_unix_fd_source_new(readable->descriptor.get(),
	                                       static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP | G_IO_NVAL));
	// A unix descriptor source calls back with the descriptor and its condition; GLib casts it through G_SOURCE_FUNC.
	g_source_set_callback(source, G_SOURCE_FUNC(run_readable), readable, free_readable);
	g_source_attach(source, context.get());
	g_source_unref(source);
}

void read_until_end(const Context &context, UniqueFd descriptor, std::function<bool(std::string_view bytes)> take,
                    std::function<void()> ended) {
	while_readable(context, std::move(descriptor), [take = std::move(take), ended = std::move(ended)](int readable) {
		if (read_some(readable, take)) {
			return true;
		}
		// Runs before the source is removed, so the descriptor is still open here and closes after
		// the return.
		ended();
		return false;
	});
}

BlockingPool::BlockingPool(Context context, int threads)
    : context_(std::move(context)), open_(std::make_shared<std::atomic<bool>>(true)),
      pool_(g_thread_pool_new(run_job, nullptr, threads, FALSE, nullptr)) {
}

BlockingPool::~BlockingPool() {
	shutdown();
}

// After shutdown the pool is null and the job is dropped without running.
void BlockingPool::submit(std::function<void()> job) {
	if (pool_) {
		g_thread_pool_push(pool_, new std::function<void()>(std::move(job)), nullptr);
	}
}

void BlockingPool::shutdown() {
	// Cleared before the pool is freed, so that a result already queued on the context is
	// discarded too. The flag is shared with the jobs because they may outlive this object.
	open_->store(false);
	if (pool_) {
		// TRUE drops the jobs not yet begun and FALSE returns without waiting for the running
		// ones; the null pointer then makes a second call, such as the destructor's, harmless to
		// the pool.
		g_thread_pool_free(pool_, TRUE, FALSE);
		pool_ = nullptr;
	}
}

} // namespace tolvane::runtime
