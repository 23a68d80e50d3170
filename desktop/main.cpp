// tolvane_desktop: one window whose interface is the embedded page; it supervises the command-line tool's local
// server and answers the page's commands.

#include "startup/run.h"

int main(int argc, char **argv) {
	return tolvane::run::run(argc, argv);
}
