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

//! The first of the differing settings that the plan's expressions depend on (time zone arithmetic, string
//! comparison and order, default sort order, division); false when the plan depends on none of them.
bool TolvanePlanDependsOnSetting(LogicalOperator &plan, const vector<TolvaneDifferingSetting> &differing,
                                 TolvaneDifferingSetting &found);

//! Why a write that the service must run cannot be sent: it depends on the setting.
string TolvaneSettingRefusalReason(const TolvaneDifferingSetting &setting);

//! Whether the plan produces or uses an ENUM value: its type is local to this connection (a user's CREATE TYPE, or
//! the one PIVOT makes for its columns), and the service does not know it.
bool TolvanePlanUsesEnumType(LogicalOperator &plan);

} // namespace duckdb
