#pragma once

#include "common/outcome.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tolvane::session::role_id {

// A role of the service: a whole number from 1 to 2,147,483,647. Every reader of one accepts only that range.
class RoleId {
public:
	static constexpr uint64_t LARGEST = 2147483647;

	static std::optional<RoleId> of(uint64_t value);
	// The page's `roleId` argument of `switch_role`; the failure is the argument's refusal.
	static Outcome<RoleId> from_command(const nlohmann::json &arguments);

	uint32_t value() const {
		return value_;
	}
	std::string display() const {
		return std::to_string(value_);
	}
	bool operator==(const RoleId &other) const {
		return value_ == other.value_;
	}
	bool operator!=(const RoleId &other) const {
		return value_ != other.value_;
	}

private:
	explicit RoleId(uint32_t value) : value_(value) {
	}
	uint32_t value_;
};

inline void to_json(nlohmann::json &json, const RoleId &role) {
	json = role.value();
}

extern const char *const NO_ROLE_HAS_THAT_ID;

} // namespace tolvane::session::role_id
