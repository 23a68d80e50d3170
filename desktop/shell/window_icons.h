#pragma once

#include <gtk/gtk.h>

#include <cstddef>

namespace tolvane::window_icons {

// One PNG file of the program's icon, embedded by the build.
struct IconFile {
	const unsigned char *bytes;
	size_t size;
};
extern const IconFile ICON_FILES[];
extern const size_t ICON_FILE_COUNT;

// Gives the window the program's icon in every embedded size, so that it shows before (and without) an installed
// icon theme entry.
void set_on(GtkWindow *window);

} // namespace tolvane::window_icons
