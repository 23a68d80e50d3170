#pragma once

#include "duckdb/common/common.hpp"
#include "duckdb/common/optional_idx.hpp"

namespace duckdb {

class ClientContext;
class TolvaneStatementText;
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
	//! Instants converted to or from local time: casts, date parts, truncation, calendar arithmetic.
	bool time_zone = false;
	bool collation = false;
	bool order = false;
	bool division = false;
	//! Floating-point division or modulo, whose zero divisors answer NULL or IEEE values by a setting.
	bool float_division = false;
	//! A scalar subquery, which fails or answers one of its rows when it has several, by a setting.
	bool scalar_subquery = false;
	//! Names the statement makes: a table's columns, a struct's fields.
	bool makes_names = false;
	//! Where the arguments cast to text for a function that takes text lie in the statement's text (one it could not
	//! place has no location): the old casting rules may have added them, unless the text writes the cast out.
	vector<optional_idx> text_casts;

	void Add(const TolvaneSettingReach &other);
};

//! What the plan's expressions are evaluated under. Judged on the bound plan, before the optimizer folds constant
//! expressions, so that a folded call (hour(TIMESTAMPTZ '...')) still counts.
TolvaneSettingReach TolvaneSettingReachOf(ClientContext &context, LogicalOperator &plan);

//! The first of the differing settings that the plan's expressions, or those of the bound plan it came from
//! (`bound`), depend on; false when they depend on none of them. `text` is the statement's, which the binder read
//! under the connection's parser and casting settings.
bool TolvanePlanDependsOnSetting(ClientContext &context, LogicalOperator &plan, const TolvaneSettingReach &bound,
                                 const TolvaneStatementText &text, const vector<TolvaneDifferingSetting> &differing,
                                 TolvaneDifferingSetting &found);

//! Why a write that the service must run cannot be sent: it depends on the setting.
string TolvaneSettingRefusalReason(const TolvaneDifferingSetting &setting);

//! Whether the plan produces or uses an ENUM value: its type is local to this connection (a user's CREATE TYPE, or
//! the one PIVOT makes for its columns), and the service does not know it.
bool TolvanePlanUsesEnumType(LogicalOperator &plan);

} // namespace duckdb
