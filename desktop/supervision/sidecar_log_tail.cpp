#include "common/text.h"
#include "logs/files.h"
#include "runtime/loop.h"
#include "supervision/sidecar.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace tolvane::sidecar {

void LogTail::pass() {
	const logs::files::LogFiles files = log_->log_files();
	logs::buffer::LogBuffer &buffer = log_->log_buffer();
	std::vector<std::pair<std::string, std::string>> gained;
	for (const logs::files::LogSource &source : files.sources()) {
		auto known = offsets_.find(source.file);
		std::optional<uint64_t> offset =
		    known == offsets_.end() ? std::nullopt : std::optional<uint64_t>(known->second);
		Outcome<logs::files::Gained> read = logs::files::read_since(source.file, offset, TAIL_BYTES_PER_PASS);
		if (!read) {
			// Tried again from the same place on the next pass.
			continue;
		}
		offsets_[source.file] = read.value().next_offset;
		if (read.value().skipped) {
			buffer.older_lines_not_read();
		}
		if (!read.value().text.empty()) {
			gained.emplace_back(source.name, std::move(read.value().text));
		}
	}
	if (gained.empty()) {
		return;
	}
	const std::string merged = logs::files::merge_log_lines(
	    gained, [&buffer](const std::string &source) { return buffer.last_stamp(source); });
	for (const std::string &line : text::lines(merged)) {
		buffer.push_line(line);
	}
}

namespace {

// Watches the folders of the logs and has the tail pass over them on the blocking pool when one changes.
class LogFollower : public std::enable_shared_from_this<LogFollower> {
public:
	LogFollower(runtime::Context loop, std::shared_ptr<runtime::BlockingPool> blocking,
	            std::shared_ptr<logs::DesktopLog> log)
	    : loop_(std::move(loop)), blocking_(std::move(blocking)), log_(log), tail_(std::make_shared<LogTail>(log)) {
	}
	~LogFollower() {
		unwatch();
	}
	LogFollower(const LogFollower &) = delete;
	LogFollower &operator=(const LogFollower &) = delete;

	// On the loop's thread: watches the logs' folders where they are now, then passes over the logs.
	void watch() {
		unwatch();
		std::set<std::filesystem::path> folders;
		for (const logs::files::LogSource &source : log_->log_files().sources()) {
			folders.insert(source.file.parent_path());
		}
		// A monitor tells its changes on the thread-default context of the thread that made it.
		g_main_context_push_thread_default(loop_.get());
		for (const std::filesystem::path &folder : folders) {
			GFile *file = g_file_new_for_path(folder.c_str());
			// A folder not made yet is watched too: its monitor tells when the folder and its files appear.
			GFileMonitor *monitor = g_file_monitor_directory(file, G_FILE_MONITOR_NONE, nullptr, nullptr);
			g_object_unref(file);
			if (monitor) {
				g_signal_connect(monitor, "changed", G_CALLBACK(changed), this);
				monitors_.push_back(monitor);
			}
		}
		g_main_context_pop_thread_default(loop_.get());
		request_pass();
	}

private:
	static void changed(GFileMonitor *, GFile *, GFile *, GFileMonitorEvent, gpointer self) {
		static_cast<LogFollower *>(self)->request_pass();
	}

	void unwatch() {
		for (GFileMonitor *monitor : monitors_) {
			g_signal_handlers_disconnect_by_data(monitor, this);
			g_file_monitor_cancel(monitor);
			g_object_unref(monitor);
		}
		monitors_.clear();
	}

	void request_pass() {
		if (passing_) {
			again_ = true;
			return;
		}
		passing_ = true;
		blocking_->run<bool>(
		    [tail = tail_] {
			    tail->pass();
			    return true;
		    },
		    [self = shared_from_this()](bool) {
			    self->passing_ = false;
			    if (std::exchange(self->again_, false)) {
				    self->request_pass();
			    }
		    });
	}

	runtime::Context loop_;
	std::shared_ptr<runtime::BlockingPool> blocking_;
	std::shared_ptr<logs::DesktopLog> log_;
	// Shared with the pass under way, which may outlive a pool that was shut down.
	std::shared_ptr<LogTail> tail_;
	std::vector<GFileMonitor *> monitors_;
	// Touched on the loop's thread only.
	bool passing_ = false;
	bool again_ = false;
};

} // namespace

void tail_logs(runtime::Context loop, std::shared_ptr<runtime::BlockingPool> blocking,
               std::shared_ptr<logs::DesktopLog> log) {
	// Kept by the log until the process ends; the log holds it, not the loop that it watches on.
	auto follower = std::make_shared<LogFollower>(loop, std::move(blocking), log);
	log->on_moved([loop, follower] { runtime::invoke(loop, [follower] { follower->watch(); }); });
	runtime::invoke(loop, [follower] { follower->watch(); });
}

} // namespace tolvane::sidecar
