/*
 * Decides which command-line tool is run and words that decision for display. CliSource::resolve
 * picks one of four cases, and TolvaneCli turns the case into a path or a line of text by visiting
 * the variant, so a new case needs a branch in both visits. A tool that cannot be used is kept as
 * a case of its own with its reason, not raised as an error.
 */
#include "process/tolvane_cli.h"

#include "common/overloaded.h"
#include "common/text.h"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>

namespace tolvane::tolvane_cli {

const char *const NO_RESOURCE_DIRECTORY = "this build has no resource directory to have shipped it in";

// Uses stat, not lstat, so a link to a regular file counts as the file and a dangling link as
// nothing there.
std::optional<Absence> Absence::probe(const path &location) {
	struct stat metadata;
	if (::stat(location.c_str(), &metadata) != 0) {
		switch (errno) {
		case ENOENT:
			return nothing();
		case EACCES:
		case EPERM:
			return denied();
		// Any other error, such as ENOTDIR when a parent is a plain file, keeps the system's own
		// text for describe.
		default:
			return unchecked(text::os_error(errno));
		}
	}
	if (S_ISREG(metadata.st_mode)) {
		return std::nullopt;
	}
	return not_a_file();
}

std::string Absence::describe(const path &location) const {
	const std::string shown = location.string();
	switch (kind_) {
	case Kind::Nothing:
		return "nothing at " + shown;
	case Kind::NotAFile:
		return shown + " is not a file";
	case Kind::Unchecked:
		return shown + " could not be checked: " + error_;
	case Kind::Denied:
		return "access to " + shown + " was denied";
	}
	return {};
}

// With the starting directory /home/u, "tools/tolvane" becomes /home/u/tools/tolvane without a
// look at PATH, and a bare "tolvane" that PATH does not have becomes /home/u/tolvane.
path given_tool(const path &tolvane_bin, const path &starting_directory) {
	path file = tolvane_bin;
	if (!tolvane_bin.has_parent_path()) {
		if (gchar *found = g_find_program_in_path(tolvane_bin.c_str())) {
			file = found;
			g_free(found);
		}
	}
	return file.is_absolute() ? file : starting_directory / file;
}

// The first match wins: a given tool, then the checkout of a debug build, then the shipped copy.
// Only the shipped copy is probed, so a given path to nothing still resolves to File.
CliSource CliSource::resolve(bool debug_build, const std::optional<path> &tolvane_bin,
                             const std::optional<path> &shipped, const path &checkout_root) {
	if (tolvane_bin) {
		return {File {*tolvane_bin}};
	}
	if (debug_build) {
		return {Checkout {checkout_root}};
	}
	if (!shipped) {
		return {Unshipped {}};
	}
	if (std::optional<Absence> absence = Absence::probe(*shipped)) {
		return {Missing {*shipped, *absence}};
	}
	return {File {*shipped}};
}

// For a missing tool this is the place that was probed, and for an unshipped one an empty path, so
// a path from here does not mean that a file exists.
path TolvaneCli::executable() const {
	return std::visit(Overloaded {
	                      [](const File &file) { return file.executable; },
	                      [this](const Checkout &checkout) {
		                      return platform == HostPlatform::Windows
		                                 ? checkout.root / ".venv" / "Scripts" / "tolvane.exe"
		                                 : checkout.root / ".venv" / "bin" / "tolvane";
	                      },
	                      [](const Missing &missing) { return missing.location; },
	                      [](const Unshipped &) { return path(); },
	                  },
	                  source.source);
}

std::string TolvaneCli::describe() const {
	std::string tool = std::visit(
	    Overloaded {
	        [](const File &file) { return file.executable.string(); },
	        [](const Checkout &checkout) { return "uv run tolvane (dev, from " + checkout.root.string() + ")"; },
	        [](const Missing &missing) { return "MISSING \u2014 " + missing.absence.describe(missing.location); },
	        [](const Unshipped &) { return std::string("MISSING \u2014 ") + NO_RESOURCE_DIRECTORY; },
	    },
	    source.source);
	std::string directory =
	    config_directory ? config_directory->string() : std::string("unresolved; each tolvane process decides its own");
	return "tolvane: " + tool + "; config directory: " + directory;
}

} // namespace tolvane::tolvane_cli
