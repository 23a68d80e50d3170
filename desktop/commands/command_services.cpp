#include "commands/command_services.h"

namespace tolvane::commands::services {

Server::Type Server::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.server, "ServerState");
	return app.server;
}

Log::Type Log::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.log, "DesktopLog");
	return app.log;
}

Gate::Type Gate::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.gate, "LaunchGate");
	return app.gate;
}

SignIns::Type SignIns::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.sign_ins, "SignInInFlight");
	return app.sign_ins;
}

SessionsWatch::Type SessionsWatch::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.sessions_watch, "SessionIndexWatch");
	return app.sessions_watch;
}

Locations::Type Locations::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.locations, "Locations");
	return app.locations;
}

Updates::Type Updates::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.updates, "AppUpdates");
	return app.updates;
}

Printing::Type Printing::of(const AppHandle &app, const Arguments &args) {
	args.managed(app.printing, "AppPrinting");
	return app.printing;
}

SaveLocation::Type SaveLocation::of(const AppHandle &app, const Arguments &args) {
	if (!app.ask_save_location) {
		throw Refusal {"state not managed for field `SaveDialog` on command `" + args.command() + "`"};
	}
	return app.ask_save_location;
}

Blocking::Type Blocking::of(const AppHandle &app, const Arguments &) {
	return app.blocking;
}

Connection::Type Connection::of(const AppHandle &app, const Arguments &) {
	return app.connection_services();
}

ResumeAhead::Type ResumeAhead::of(const AppHandle &app, const Arguments &) {
	return app.resume_ahead;
}

ServerReach::Type ServerReach::of(const AppHandle &app, const Arguments &args) {
	return {Server::of(app, args), Log::of(app, args), app.gate, app.loop};
}

} // namespace tolvane::commands::services
