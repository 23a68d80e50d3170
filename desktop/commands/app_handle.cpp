/*
 * Bundles the handle's services into the narrower sets the layers below take; the initialisers go
 * by position, so their order matters.
 */
#include "commands/app_handle.h"

namespace tolvane::commands {

sidecar::SupervisionServices AppHandle::supervision() const {
	return {server, log, gate, emit, loop, blocking};
}

session_connection::ConnectionServices AppHandle::connection_services() const {
	return {session_deps, gate, log, server, sign_ins, emit};
}

updates::shell_hooks::UpdateServices AppHandle::update_services() const {
	return {log, gate, server, sign_ins, children, emit};
}

} // namespace tolvane::commands
