/*
 * Builds role ids from plain numbers or page arguments, refusing those out of range.
 */
#include "session/role_id.h"

namespace tolvane::session::role_id {

const char *const NO_ROLE_HAS_THAT_ID = "no role has that id";

std::optional<RoleId> RoleId::of(uint64_t value) {
	if (value < 1 || value > LARGEST) {
		return std::nullopt;
	}
	return RoleId(static_cast<uint32_t>(value));
}

Outcome<RoleId> RoleId::from_command(const nlohmann::json &arguments) {
	// Arguments that are not an object are reported as a missing field.
	auto found = arguments.is_object() ? arguments.find("roleId") : arguments.end();
	if (found == arguments.end()) {
		return Failure {"missing field `roleId`"};
	}
	// Here -1 and "5" are type errors, while 0 passes and is then refused by the range check in
	// of.
	if (!found->is_number_unsigned()) {
		return Failure {"invalid type: " + std::string(found->type_name()) + " " + found->dump() +
		                ", expected an unsigned 64-bit integer"};
	}
	if (std::optional<RoleId> role = of(found->get<uint64_t>())) {
		return *role;
	}
	return Failure {NO_ROLE_HAS_THAT_ID};
}

} // namespace tolvane::session::role_id
