#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace tolvane::shell::view_resources {

// Whether the machine has a graphics device that draws for programs: a render node among the devices in `folder`.
bool has_render_node(const std::filesystem::path &folder);

// Without a graphics device, hardware acceleration is drawing in software that emulates one, slower and larger than
// the web view's own drawing: the view draws itself then.
void fit_settings(WebKitSettings *settings, bool render_node);

} // namespace tolvane::shell::view_resources
