/*
 * Maps page commands onto HTTP requests to the local server by way of one table. A row gives the
 * command's name, method, path and a function that adds a query or body from the arguments. The
 * same rows register the commands and are searched again when one runs, so a new command needs a
 * new row and, if it takes arguments, a shaping function. Answers and failures are relayed through
 * the task.
 */
#include "commands/server_commands.h"

namespace tolvane::commands {

namespace {

using nlohmann::ordered_json;
using server_request::Method;
using server_request::Request;

// What a command adds to its request beyond method and path, read from the page's arguments.
using Shape = void (*)(const Arguments &args, Request &request);

void no_arguments(const Arguments &, Request &) {
}

void launchpad_body(const Arguments &args, Request &request) {
	request.body = ordered_json {{"based_on", args.whole_number("basedOn")}, {"root", args.any("root")}};
}

void app_url_shape(const Arguments &args, Request &request) {
	// C++ leaves the order of evaluating call arguments open; the locals settle that the project
	// is read before the name.
	std::string project = args.text("project");
	std::string name = args.text("name");
	request.query = app_url_query(project, name, args.optional_text("branch"));
}

void project_query(const Arguments &args, Request &request) {
	request.query = {{"project", args.text("project")}};
}

void thumbnail_query(const Arguments &args, Request &request) {
	std::string project = args.text("project");
	request.query = {{"project", project}, {"name", args.text("name")}};
}

void settings_body(const Arguments &args, Request &request) {
	// A setting that was not given is left out rather than sent as false: cache=false alone sends
	// {"cache":false}, and neither sends {}.
	ordered_json body = ordered_json::object();
	if (std::optional<bool> cache = args.optional_boolean("cache")) {
		body["cache"] = *cache;
	}
	if (std::optional<bool> execution = args.optional_boolean("execution")) {
		body["execution"] = *execution;
	}
	request.body = std::move(body);
}

void project_body(const Arguments &args, Request &request) {
	ordered_json body {{"name", args.text("name")}};
	// An absent description adds no key to the body.
	if (std::optional<std::string> description = args.optional_text("description")) {
		body["description"] = *description;
	}
	request.body = std::move(body);
}

struct ServerCommand {
	const char *name;
	Method method;
	const char *path;
	Shape shape;
};

const ServerCommand SERVER_COMMANDS[] = {
    {"list_all_apps", Method::Get, "/gallery", no_arguments},
    {"launchpad", Method::Get, "/launchpad", no_arguments},
    {"save_launchpad", Method::Put, "/launchpad", launchpad_body},
    {"app_url", Method::Get, "/app-url", app_url_shape},
    {"app_branches", Method::Get, "/app-branches", project_query},
    {"app_readme", Method::Get, "/app-readme", project_query},
    {"app_thumbnail", Method::Get, "/app-thumbnail", thumbnail_query},
    {"local_settings", Method::Get, "/settings", no_arguments},
    {"set_local_settings", Method::Put, "/settings", settings_body},
    {"current_user", Method::Get, "/user", no_arguments},
    {"list_roles", Method::Get, "/roles", no_arguments},
    {"create_project", Method::Post, "/projects", project_body},
    {"list_projects", Method::Get, "/projects", no_arguments},
};

void relayed(const Task &task, const services::ServerReach::Type &reach) {
	// The first row with the name wins, so names must stay unique; paths may repeat, as /settings
	// does for reading and writing.
	for (const ServerCommand &command : SERVER_COMMANDS) {
		if (task.args.command() != command.name) {
			continue;
		}
		Request request {command.method, command.path, {}, std::nullopt};
		command.shape(task.args, request);
		server_request::server_request(reach, std::move(request),
		                               [respond = task.respond](server_request::Answer answer) {
			                               if (answer) {
				                               respond(Answered {std::move(answer.value())});
			                               } else {
				                               respond(failed_with(answer.failure()));
			                               }
		                               });
		return;
	}
}

AsyncTable table_of_server_commands() {
	AsyncTable table;
	for (const ServerCommand &command : SERVER_COMMANDS) {
		// One handler serves each row and finds its row again by the command's name.
		table.push_back(with_services<services::ServerReach>(command.name, relayed));
	}
	return table;
}

} // namespace

server_request::Query app_url_query(const std::string &project, const std::string &name,
                                    const std::optional<std::string> &branch) {
	// With project p, name n and an empty branch the encoded query is project=p&name=n&branch=;
	// without a branch it ends at name=n.
	server_request::Query query {{"project", project}, {"name", name}};
	if (branch) {
		query.emplace_back("branch", *branch);
	}
	return query;
}

const AsyncTable &server_command_table() {
	static const AsyncTable table = table_of_server_commands();
	return table;
}

} // namespace tolvane::commands
