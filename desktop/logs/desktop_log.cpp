#include "logs/desktop_log.h"

#include <vector>

namespace tolvane::logs {

namespace {

// The path's components without "." and without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components_of(const std::filesystem::path &path) {
	std::vector<std::filesystem::path> components;
	for (const std::filesystem::path &component : path) {
		if (!component.empty() && component != ".") {
			components.push_back(component);
		}
	}
	return components;
}

} // namespace

void DesktopLog::note(const std::string &message) const {
	log_files().record(message);
}

files::LogFiles DesktopLog::log_files() const {
	std::lock_guard<std::mutex> lock(log_files_mutex_);
	return log_files_;
}

std::filesystem::path DesktopLog::log_directory() const {
	return log_files().server_log().parent_path();
}

void DesktopLog::adopt_log_path(const std::optional<std::string> &announced) {
	if (!announced) {
		return;
	}
	std::filesystem::path old_path;
	std::function<void()> moved;
	{
		std::lock_guard<std::mutex> lock(log_files_mutex_);
		old_path = log_files_.server_log();
		if (components_of(*announced) == components_of(old_path)) {
			return;
		}
		log_files_ = log_files_.with_server_log(*announced);
		moved = moved_;
	}
	note("the local server logs to " + *announced + " rather than " + old_path.string() + "; following it");
	if (moved) {
		moved();
	}
}

void DesktopLog::on_moved(std::function<void()> moved) {
	std::lock_guard<std::mutex> lock(log_files_mutex_);
	moved_ = std::move(moved);
}

NoteSink recorder(std::shared_ptr<DesktopLog> log) {
	return [log = std::move(log)](const std::string &text) {
		log->note(text);
	};
}

} // namespace tolvane::logs
