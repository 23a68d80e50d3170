/*
 * Detects a render node by file name and turns the web view's hardware acceleration off when there
 * is none.
 */
#include "shell/view_resources.h"

#include <system_error>

namespace tolvane::shell::view_resources {

bool has_render_node(const std::filesystem::path &folder) {
	std::error_code error;
	// A folder that cannot be opened yields no entries, so the answer is false.
	for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
		if (entry.path().filename().string().rfind("renderD", 0) == 0) {
			return true;
		}
	}
	return false;
}

void fit_settings(WebKitSettings *settings, bool render_node) {
	if (!render_node) {
		webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
	}
}

} // namespace tolvane::shell::view_resources
