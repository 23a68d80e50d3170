#pragma once

// glibc 2.36's <sys/pidfd.h> declares its functions without C linkage, so a C++ caller would look for mangled names
// that libc does not export; later versions declare it themselves, and a nested linkage block changes nothing there.
extern "C" {
#include <sys/pidfd.h>
}
