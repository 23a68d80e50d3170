/*
 * Replaces a file in one step, with either given bytes or the contents of another file. Both
 * public functions hand `placed` a `fill` callback, and `placed` alone creates, flushes, closes
 * and renames the temporary file. Errors travel as errno values, where 0 means success, and become
 * text at the end.
 */
#include "commands/file_placing.h"

#include "common/text.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace tolvane::file_placing {

namespace {

// Writes a file beside the destination with `fill`, which answers an errno or 0, then flushes and renames it over
// the destination; the file beside is removed on every failure.
Outcome<Done> placed(const path &destination, const std::function<int(int fd)> &fill) {
	// For /tmp/a.txt the pattern is /tmp/.a.txt.XXXXXX. Staying in the same directory keeps the
	// rename within one file system, which rename requires.
	std::string beside = (destination.parent_path() / ("." + destination.filename().string() + ".XXXXXX")).string();
	// The umask narrows 0666, so the file gets ordinary permissions instead of the owner-only ones
	// of g_mkstemp.
	int fd = g_mkstemp_full(beside.data(), O_WRONLY | O_CLOEXEC, 0666);
	if (fd < 0) {
		return Failure {destination.string() + ": " + text::os_error(errno)};
	}
	int error = fill(fd);
	// Flushed before the rename, so that the destination's name does not come to stand for data
	// not yet on disk.
	if (!error && fsync(fd) != 0) {
		error = errno;
	}
	// Closes even after an error, so the descriptor does not leak, but keeps the first error as
	// the one reported.
	if (close(fd) != 0 && !error) {
		error = errno;
	}
	if (!error && std::rename(beside.c_str(), destination.c_str()) != 0) {
		error = errno;
	}
	if (error) {
		g_unlink(beside.c_str());
		return Failure {destination.string() + ": " + text::os_error(error)};
	}
	return Done {};
}

int write_all(int fd, std::string_view bytes) {
	while (!bytes.empty()) {
		ssize_t written = write(fd, bytes.data(), bytes.size());
		if (written < 0) {
			if (errno == EINTR) {
				continue;
			}
			return errno;
		}
		// A write may take fewer bytes than offered: if 4 of 10 are taken, the loop goes on with
		// the remaining 6.
		bytes.remove_prefix(static_cast<size_t>(written));
	}
	return 0;
}

} // namespace

Outcome<Done> write_whole(const path &destination, std::string_view bytes) {
	return placed(destination, [bytes](int fd) { return write_all(fd, bytes); });
}

Outcome<Done> copy_whole(const path &source, const path &destination) {
	int from = open(source.c_str(), O_RDONLY | O_CLOEXEC);
	if (from < 0) {
		return Failure {destination.string() + ": " + text::os_error(errno)};
	}
	Outcome<Done> copied = placed(destination, [from](int fd) {
		char buffer[65536];
		for (;;) {
			ssize_t got = read(from, buffer, sizeof buffer);
			if (got < 0 && errno == EINTR) {
				continue;
			}
			// Zero bytes read means the end of the source, and so success.
			if (got <= 0) {
				return got < 0 ? errno : 0;
			}
			if (int error = write_all(fd, std::string_view(buffer, static_cast<size_t>(got)))) {
				return error;
			}
		}
	});
	close(from);
	return copied;
}

} // namespace tolvane::file_placing
