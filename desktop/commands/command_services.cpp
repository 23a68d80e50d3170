/*
 * Takes from the handle those services that need more than a check of one member.
 */
#include "commands/command_services.h"

namespace tolvane::commands::services {

SaveLocation::Type SaveLocation::of(const AppHandle &app, const Arguments &args) {
	if (!app.ask_save_location) {
		throw Refusal {"state not managed for field `SaveDialog` on command `" + args.command() + "`"};
	}
	return app.ask_save_location;
}

Connection::Type Connection::of(const AppHandle &app, const Arguments &) {
	return app.connection_services();
}

ServerReach::Type ServerReach::of(const AppHandle &app, const Arguments &args) {
	// Braced values are evaluated left to right, so a handle lacking both server and log is
	// refused for the server.
	return {Server::of(app, args), Log::of(app, args), app.gate, app.loop};
}

} // namespace tolvane::commands::services
