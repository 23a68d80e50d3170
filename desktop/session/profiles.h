#pragma once

#include "common/outcome.h"
#include "logs/note_sink.h"
#include "process/launch_gate.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::profiles {

// One profile as the tool lists it and as the page receives it.
struct ProfileRow {
	std::string name;
	std::optional<std::string> endpoint;
	std::string token_store;
	bool is_default = false;
	std::optional<bool> terminal_signed_in;

	// The compact object with all five keys, in the listing's order, a none written as null.
	std::string to_json() const;
};

// A rename: the current name and the new one; without a new name nothing changes.
struct ProfileEdit {
	std::string name;
	std::optional<std::string> new_name;
};

// The profile a resume of the local server starts on.
struct ResumeTarget {
	enum class Kind { BrowserSession, OtherStore, NotListed };
	Kind kind = Kind::NotListed;
	std::string name;
};

using Gate = std::shared_ptr<launch_gate::LaunchGate>;

// `tolvane auth list -o json`, read row by row.
Outcome<std::vector<ProfileRow>> list(const Gate &gate);
// The profile asked for by name, or the default one without a name.
Outcome<ResumeTarget> resume_target(const Gate &gate, const std::optional<std::string> &name);
// `tolvane auth rename`; the tool's warning lines go to the recorder.
Outcome<Done> save(const Gate &gate, const ProfileEdit &edit, const logs::NoteSink &recorder);

// The rows of a listing, or "unexpected profile listing: {}".
Outcome<std::vector<ProfileRow>> read_listing(std::string_view listing);
// The first row that matches.
ResumeTarget choose_resume_target(const std::vector<ProfileRow> &rows, const std::optional<std::string> &name);

} // namespace tolvane::profiles
