#pragma once

#include "duckdb/common/common.hpp"

namespace duckdb {

class ClientContext;
class LogicalOperator;

//! A setting that changes what a statement answers, at another value here than the one the service evaluates with.
struct TolvaneDifferingSetting {
	string name;
	string value_here;
	string service_value;
};

//! The names of the settings that change what a statement answers, always in the same order.
vector<const char *> TolvaneResultChangingSettingNames();

//! The connection's result-changing settings whose values differ from the service's.
vector<TolvaneDifferingSetting> TolvaneSettingsDifferingFromService(ClientContext &context);

//! Which kinds of settings the expressions of a plan are evaluated under.
struct TolvaneSettingReach {
	bool time_zone = false;
	bool collation = false;
	bool order = false;
	bool division = false;

	void Add(const TolvaneSettingReach &other);
};

//! What the plan's expressions are evaluated under. Judged on the bound plan, before the optimizer folds constant
//! expressions, so that a folded call (hour(TIMESTAMPTZ '...')) still counts.
TolvaneSettingReach TolvaneSettingReachOf(LogicalOperator &plan);

//! The first of the differing settings that the plan's expressions, or those of the bound plan it came from
//! (`bound`), depend on (time zone arithmetic, string comparison and order, default sort order, division); false
//! when they depend on none of them.
bool TolvanePlanDependsOnSetting(LogicalOperator &plan, const TolvaneSettingReach &bound,
                                 const vector<TolvaneDifferingSetting> &differing, TolvaneDifferingSetting &found);

//! Why a write that the service must run cannot be sent: it depends on the setting.
string TolvaneSettingRefusalReason(const TolvaneDifferingSetting &setting);

//! Whether the plan produces or uses an ENUM value: its type is local to this connection (a user's CREATE TYPE, or
//! the one PIVOT makes for its columns), and the service does not know it.
bool TolvanePlanUsesEnumType(LogicalOperator &plan);

} // namespace duckdb
