/*
 * Runs the page's search of the log files as an asynchronous command. The search text is read and
 * the previous search ended on the calling thread; the reading of files is then handed to the
 * blocking pool. The callback turns the result, or its failure, into the reply.
 */
#include "commands/log_commands.h"

#include "common/text.h"
#include "logs/file_search.h"

namespace tolvane::commands {

namespace {

using logs::file_search::FileSearchResult;

// A search of nothing answers at once: it only ends the one running.
void search_log_files(const Task &task, const services::Log::Type &log, const services::Blocking::Type &blocking) {
	const std::string search = text::trim(task.args.optional_text("search").value_or(""));
	// Comes after the argument is read, so a mistyped `search` is refused without ending the
	// running search, and before the empty test, so that an empty one does end it.
	std::shared_ptr<const std::atomic<bool>> cancelled = log->file_searches().begin();
	if (search.empty()) {
		task.respond(Answered {FileSearchResult {}.json()});
		return;
	}
	off_thread<FileSearchResult>(
	    *blocking,
	    [log, search, cancelled] {
		    logs::buffer::LogBuffer &buffer = log->log_buffer();
		    return logs::file_search::search_log_files(
		        log->log_files().kept_files(), search,
		        [&buffer](const std::string &source) { return buffer.oldest_stamp(source); }, {}, *cancelled);
	    },
	    [respond = task.respond](Outcome<FileSearchResult> searched) {
		    respond(searched ? Reply {Answered {searched.value().json()}} : Reply {failed_with(searched.failure())});
	    });
}

} // namespace

const AsyncTable &log_command_table() {
	static const AsyncTable table = {
	    with_services<services::Log, services::Blocking>("search_log_files", search_log_files)};
	return table;
}

} // namespace tolvane::commands
