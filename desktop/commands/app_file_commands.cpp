/*
 * Saves a file that an app hands over as raw bytes with its name in a header. The request is
 * checked and the name reduced to a plain file name before the user is asked for a place; the
 * bytes are then written on the pool. The page gets one response on each path: the destination as
 * a JSON string, null when the user cancelled, or the failure text, which is also logged.
 */
#include "commands/app_file_commands.h"

#include "commands/file_placing.h"
#include "common/text.h"
#include "logs/desktop_log.h"

#include <glib.h>

#include <algorithm>

namespace tolvane::app_downloads {

namespace {

const char *const FALLBACK_NAME = "download";

// A value of an `application/x-www-form-urlencoded` pair: `+` is a space, a well-formed escape its byte.
std::string form_decoded(const std::string &value) {
	std::string bytes;
	for (size_t at = 0; at < value.size(); ++at) {
		if (value[at] == '+') {
			bytes += ' ';
		} else if (value[at] == '%' && at + 2 < value.size() && g_ascii_xdigit_value(value[at + 1]) >= 0 &&
		           g_ascii_xdigit_value(value[at + 2]) >= 0) {
			bytes += static_cast<char>(g_ascii_xdigit_value(value[at + 1]) * 16 + g_ascii_xdigit_value(value[at + 2]));
			at += 2;
		} else {
			bytes += value[at];
		}
	}
	return bytes;
}

// The query of "tolvane:?name={value}" as a URL parser reads it: tabs dropped, trailing spaces trimmed, ended by a
// fragment.
std::string query_of(const std::string &header) {
	std::string query = "name=";
	std::copy_if(header.begin(), header.end(), std::back_inserter(query), [](char c) { return c != '\t'; });
	// Cuts at a raw '#' before any decoding, so a name with "%23" keeps its sign.
	query = query.substr(0, query.find('#'));
	// The leading "name=" is never blank, so the search always finds a character to stop at.
	query.erase(query.find_last_not_of(' ') + 1);
	return query;
}

// The last component of a path with `/` as separator; none when it is empty or leads up.
std::optional<std::string> final_component(const std::string &value) {
	std::optional<std::string> last;
	// The `<=` allows one last empty component after a closing slash, which is passed over: "a/b/"
	// gives "b". Without a further slash `end` is the size, and the next start lies beyond it.
	for (size_t start = 0; start <= value.size();) {
		size_t end = std::min(value.find('/', start), value.size());
		std::string component = value.substr(start, end - start);
		if (!component.empty() && component != ".") {
			last = component;
		}
		start = end + 1;
	}
	// Only the last component matters: "../a" gives "a", while "a/.." gives none.
	if (last == "..") {
		return std::nullopt;
	}
	return last;
}

} // namespace

std::string suggested_name(const std::string &file_name) {
	std::string query = query_of(file_name);
	// A raw '&' ends the name, as it would begin the next pair; an encoded "%26" stays part of it.
	std::string pair = query.substr(0, query.find('&'));
	size_t equals = pair.find('=');
	std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
	// Decoding comes before splitting, so an encoded slash separates too: "a%2Fb.txt" suggests
	// "b.txt".
	std::optional<std::string> name = final_component(form_decoded(value));
	return name ? text::lossy_utf8(*name) : FALLBACK_NAME;
}

Outcome<HandedOver> HandedOver::from_request(const std::optional<std::string> &file_name,
                                             std::shared_ptr<const std::string> body) {
	if (!body) {
		return Failure {"a file an app saves arrives as raw bytes"};
	}
	// A body of exactly 64 MB is still accepted.
	if (body->size() > MAX_BYTES) {
		return Failure {"a file an app saves may be at most " + std::to_string(MAX_BYTES / (1024 * 1024)) + " MB"};
	}
	return HandedOver {file_name ? suggested_name(*file_name) : FALLBACK_NAME, std::move(body)};
}

Outcome<Done> HandedOver::write_to(const std::filesystem::path &destination) const {
	return file_placing::write_whole(destination, *bytes);
}

} // namespace tolvane::app_downloads

namespace tolvane::commands {

namespace {

using app_downloads::HandedOver;
using nlohmann::json;

const char *const FILE_NAME_HEADER = "x-tolvane-file-name";

bool header_text(const std::string &value) {
	// Tab and printable ASCII only; a byte from 0x80 up fails whether char is signed or not.
	return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// The file-name header, looked up regardless of case; a value that is not header text counts as absent.
std::optional<std::string> file_name_header(const Arguments &args) {
	auto headers = args.all().find("headers");
	if (headers == args.all().end() || !headers->is_object()) {
		return std::nullopt;
	}
	for (const auto &[name, value] : headers->items()) {
		// A match whose value is unusable does not end the search, since the object may hold the
		// same name in another case.
		if (g_ascii_strcasecmp(name.c_str(), FILE_NAME_HEADER) == 0 && value.is_string() &&
		    header_text(value.get<std::string>())) {
			return value.get<std::string>();
		}
	}
	return std::nullopt;
}

void fail_noted(const Task &task, logs::DesktopLog &log, const std::string &text) {
	log.note("could not save a file from an app: " + text);
	task.respond(failed_with(text));
}

void write_chosen(const Task &task, const services::Log::Type &log, runtime::BlockingPool &blocking, HandedOver file,
                  const std::filesystem::path &destination) {
	// The lambdas hold copies, as they may run after this function has returned. Copies of the
	// file share one body through its pointer.
	off_thread<Outcome<Done>>(
	    blocking, [file, destination] { return file.write_to(destination); },
	    [task, log, destination](Outcome<Outcome<Done>> ended) {
		    // A failure of the pool's step and one of the write itself end in the same answer.
		    Outcome<Done> written = ended ? ended.value() : Outcome<Done>(Failure {ended.failure()});
		    if (!written) {
			    fail_noted(task, *log, written.failure());
			    return;
		    }
		    log->note("saved a file from an app to " + destination.string());
		    task.respond(Answered {compact(json(destination.string()))});
	    });
}

void save_app_file(const Task &task, const services::Log::Type &log, const services::SaveLocation::Type &ask,
                   const services::Blocking::Type &blocking) {
	Outcome<HandedOver> file = HandedOver::from_request(file_name_header(task.args), task.args.raw_body());
	// Refused before the dialog opens, so the user is not asked about a file that cannot be saved.
	if (!file) {
		log->note(file.failure());
		task.respond(failed_with(file.failure()));
		return;
	}
	ask(file.value().name,
	    [task, log, blocking, file = file.value()](Outcome<std::optional<std::filesystem::path>> chosen) {
		    if (!chosen) {
			    fail_noted(task, *log, chosen.failure());
		    } else if (!chosen.value()) {
			    // Cancelling is no failure: the page gets null and nothing is logged.
			    task.respond(Answered {"null"});
		    } else {
			    write_chosen(task, log, *blocking, file, *chosen.value());
		    }
	    });
}

} // namespace

const AsyncTable &app_file_command_table() {
	// Built on the first call and kept for the rest of the process, so the returned reference
	// stays valid.
	static const AsyncTable table = {
	    with_services<services::Log, services::SaveLocation, services::Blocking>("save_app_file", save_app_file)};
	return table;
}

} // namespace tolvane::commands
