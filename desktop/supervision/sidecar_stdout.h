#pragma once

#include "common/unique_fd.h"
#include "runtime/loop.h"
#include "session/role_id.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::sidecar_stdout {

using session::role_id::RoleId;

// How long a started local server may take to print its whole handshake line, and how long that line may be.
constexpr std::chrono::seconds HANDSHAKE_WAIT {60};
constexpr size_t LONGEST_HANDSHAKE = 1 << 20;

// The local server's standard output: first its handshake line, then its event lines.
class SidecarStdout {
public:
	explicit SidecarStdout(UniqueFd output) : output_(std::move(output)) {
	}
	SidecarStdout(SidecarStdout &&) = default;

	struct FirstLine {
		enum class Kind {
			// `text` is the line, its line feed included (none when the output ended after part of a line).
			Line,
			// The output ended before any byte.
			Ended,
			// `text` says why no line could be read: a read error, bytes that are not UTF-8, or the bound.
			Failed,
		} kind;
		std::string text;
	};
	// The first line, waiting at most `bound` for all of it.
	FirstLine first_line(std::chrono::steady_clock::duration bound = HANDSHAKE_WAIT);

	// Reads event lines on the loop until the output ends, running the token-rejected action for each
	// `token_rejected` line and the role action for each `role_followed` line; the lines read with the handshake
	// are handled at once, on the calling thread. The output is closed at its end.
	void follow(const runtime::Context &loop, std::function<void()> on_token_rejected,
	            std::function<void(RoleId)> on_role_followed) &&;

	// The role of a `role_followed` line, which is a fixed text with a plain decimal number in it.
	static std::optional<RoleId> followed_role(std::string_view line);

private:
	UniqueFd output_;
	// Bytes read after the last whole line handed out.
	std::string pending_;
};

} // namespace tolvane::sidecar_stdout
