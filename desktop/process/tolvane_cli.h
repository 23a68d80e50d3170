#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace tolvane::tolvane_cli {

using std::filesystem::path;

// Why the shipped copy of the tool cannot be used.
class Absence {
public:
	enum class Kind { Nothing, Denied, NotAFile, Unchecked };

	static Absence nothing() {
		return Absence(Kind::Nothing, {});
	}
	static Absence denied() {
		return Absence(Kind::Denied, {});
	}
	static Absence not_a_file() {
		return Absence(Kind::NotAFile, {});
	}
	static Absence unchecked(std::string error) {
		return Absence(Kind::Unchecked, std::move(error));
	}

	// Looks at the metadata of the path, following symbolic links: none when a regular file is there.
	static std::optional<Absence> probe(const path &location);

	Kind kind() const {
		return kind_;
	}
	std::string describe(const path &location) const;

private:
	Absence(Kind kind, std::string error) : kind_(kind), error_(std::move(error)) {
	}
	Kind kind_;
	std::string error_;
};

// Which tool the children run.
struct File {
	path executable;
};
struct Checkout {
	path root;
};
struct Missing {
	path location;
	Absence absence;
};
struct Unshipped {};
using CliSourceCase = std::variant<File, Checkout, Missing, Unshipped>;

struct CliSource {
	CliSourceCase source;

	static CliSource resolve(bool debug_build, const std::optional<path> &tolvane_bin,
	                         const std::optional<path> &shipped, const path &checkout_root);
};

// TOLVANE_BIN as the file every child runs, whichever directory it runs in: a relative path is taken from the
// directory the program started in, and a bare name is looked up on PATH once, here, so that the description in
// the start-up note names the file that runs; a name PATH does not know is taken from the starting directory too,
// never looked up again at each start.
path given_tool(const path &tolvane_bin, const path &starting_directory);

// Only the layout of a checkout's virtual environment depends on it.
enum class HostPlatform { Linux, Windows };

// The resolved command-line tool, one per process.
struct TolvaneCli {
	std::optional<path> config_directory;
	std::optional<path> working_directory;
	CliSource source;
	HostPlatform platform = HostPlatform::Linux;

	// The file the tool is, for display.
	path executable() const;
	// "tolvane: {}; config directory: {}".
	std::string describe() const;
};

// Shared by the description here and the refusals of the child calls.
extern const char *const NO_RESOURCE_DIRECTORY;

} // namespace tolvane::tolvane_cli
