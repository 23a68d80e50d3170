/*
 * Prints a page of the local server under a given title. The address must first pass
 * `SnapshotUrl::on_sidecar`, which checks it against the base address of the running server.
 */
#include "commands/print_commands.h"

#include "shell/app_printing.h"

namespace tolvane::commands {

namespace {

void print_app(const Task &task, const services::Server::Type &server, const services::Log::Type &log,
               const services::Printing::Type &printing) {
	// Both texts are read before the server is asked, so a bad argument is refused even when no
	// server runs.
	const std::string url = task.args.text("url");
	const std::string title = task.args.text("title");
	std::optional<server_state::Handshake> handshake = server->live_handshake();
	if (!handshake) {
		task.respond(failed_with("server not started"));
		return;
	}
	Outcome<app_printing::SnapshotUrl> snapshot = app_printing::SnapshotUrl::on_sidecar(handshake->base_url, url);
	// A rejected address skips printing and becomes the same kind of failure, so the branch below
	// logs and answers both cases.
	Outcome<Done> printed =
	    snapshot ? printing->print(std::move(snapshot.value()), title) : Failure {snapshot.failure()};
	if (!printed) {
		log->note(printed.failure());
		task.respond(failed_with(printed.failure()));
		return;
	}
	task.respond(Answered {"null"});
}

} // namespace

const AsyncTable &print_command_table() {
	static const AsyncTable table = {
	    with_services<services::Server, services::Log, services::Printing>("print_app", print_app)};
	return table;
}

} // namespace tolvane::commands
