#pragma once

#include "common/event_sink.h"
#include "common/outcome.h"
#include "logs/desktop_log.h"
#include "process/launch_gate.h"
#include "runtime/loop.h"
#include "session/desktop_children.h"
#include "session/desktop_session.h"
#include "session/resume_ahead.h"
#include "session/session_index_watch.h"
#include "supervision/server_state.h"
#include "supervision/session_connection.h"
#include "supervision/sidecar.h"
#include "updates/shell_hooks.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tolvane::locations {
class Locations;
}
namespace tolvane::app_downloads {
class AppDownloads;
}
namespace tolvane::app_printing {
class AppPrinting;
}

namespace tolvane::commands {

// Asks the user where to save a file, the suggested name proposed; answers once, on the main thread: the chosen
// path, none when the user cancelled, or a failure text.
using SaveLocationAnswer = std::function<void(Outcome<std::optional<std::filesystem::path>>)>;
using AskSaveLocation = std::function<void(const std::string &suggested_name, SaveLocationAnswer answer)>;

// The application handle: the services the program manages for the whole process, and its way to reach the page.
// Start-up builds it; each command is handed only the services it names (`commands/command_services.h`), and hands
// the layers below only those. Copies share everything; a service setup has not made yet is null.
struct AppHandle {
	std::shared_ptr<logs::DesktopLog> log;
	std::shared_ptr<server_state::ServerState> server;
	std::shared_ptr<launch_gate::LaunchGate> gate;
	session::desktop_session::SessionDeps session_deps;
	std::shared_ptr<session::desktop_session::SignInInFlight> sign_ins;
	std::shared_ptr<session::session_index_watch::SessionIndexWatch> sessions_watch;
	std::shared_ptr<session::desktop_children::DesktopChildren> children;
	// The tool's answers for the page's first start, asked at start-up; null when nothing asked ahead.
	std::shared_ptr<session::resume_ahead::ResumeAhead> resume_ahead;
	std::shared_ptr<locations::Locations> locations;
	std::shared_ptr<updates::app_updates::AppUpdates> updates;
	std::shared_ptr<app_printing::AppPrinting> printing;
	std::shared_ptr<app_downloads::AppDownloads> downloads;
	// The main loop the asynchronous commands answer on, and the pool their blocking steps run on.
	runtime::Context loop;
	std::shared_ptr<runtime::BlockingPool> blocking;
	EventSink emit;
	AskSaveLocation ask_save_location;

	sidecar::SupervisionServices supervision() const;
	session_connection::ConnectionServices connection_services() const;
	updates::shell_hooks::UpdateServices update_services() const;
};

} // namespace tolvane::commands
