/*
 * Tells whether a planned statement could answer differently here than on the service, whose
 * engine evaluates with the fixed values tabled below. The connection's settings are compared with
 * that table, and a finder walks the logical plan, raising one flag for each kind of setting its
 * operators, scan filters and expressions may be sensitive to. TolvanePlanDependsOnSetting brings
 * the two together: it merges the flags of the plan it is given with those taken earlier from the
 * bound plan, then returns the first differing setting whose flag is up. During a walk flags go
 * from false to true and never back. Casts to text and folded names cannot be settled from the
 * plan alone, so these are checked against the statement's text.
 */
#include "routing/remote/tolvane_service_settings.hpp"

#include "routing/sql/tolvane_statement_text.hpp"
#include "routing/sql/tolvane_statement_walk.hpp"

#include "duckdb/catalog/catalog.hpp"
#include "duckdb/catalog/catalog_entry/aggregate_function_catalog_entry.hpp"
#include "duckdb/catalog/catalog_entry/scalar_function_catalog_entry.hpp"
#include "duckdb/common/set.hpp"
#include "duckdb/common/type_visitor.hpp"
#include "duckdb/common/types/time.hpp"
#include "duckdb/common/types/timestamp.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/parser/expression/cast_expression.hpp"
#include "duckdb/parser/parser.hpp"
#include "duckdb/planner/expression/bound_aggregate_expression.hpp"
#include "duckdb/planner/expression/bound_cast_expression.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression/bound_window_expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
#include "duckdb/planner/filter/conjunction_filter.hpp"
#include "duckdb/planner/filter/constant_filter.hpp"
#include "duckdb/planner/filter/expression_filter.hpp"
#include "duckdb/planner/filter/in_filter.hpp"
#include "duckdb/planner/filter/optional_filter.hpp"
#include "duckdb/planner/logical_operator_visitor.hpp"
#include "duckdb/planner/operator/logical_aggregate.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/planner/operator/logical_join.hpp"
#include "duckdb/planner/operator/logical_limit.hpp"
#include "duckdb/planner/table_filter.hpp"

namespace duckdb {

namespace {

//! What evaluating an expression under the setting involves.
enum class SettingReach : uint8_t {
	TIME_ZONE,
	COLLATION,
	ORDER,
	DIVISION,
	FLOAT_DIVISION,
	TEXT_CAST,
	SCALAR_SUBQUERY,
	IDENTIFIER_CASE,
	// Not traced in the plan: a differing setting of this kind counts against every statement.
	ANY
};

struct ServiceSetting {
	const char *name;
	// Picks the flag or text check that TolvanePlanDependsOnSetting consults; several settings may
	// share one.
	SettingReach reach;
	//! The value the service evaluates statements with, and another spelling of it.
	const char *service_value;
	// Null when no second spelling is accepted. Both spellings are compared without regard to
	// case.
	const char *service_spelling;
};

//! The settings that change what a statement answers, at the values of the service's engine, which runs in UTC.
const ServiceSetting SERVICE_SETTINGS[] = {
    {"TimeZone", SettingReach::TIME_ZONE, "UTC", "Etc/UTC"},
    {"Calendar", SettingReach::TIME_ZONE, "gregorian", nullptr},
    {"default_collation", SettingReach::COLLATION, "", nullptr},
    {"default_order", SettingReach::ORDER, "ASC", "ASCENDING"},
    {"default_null_order", SettingReach::ORDER, "NULLS_LAST", nullptr},
    {"integer_division", SettingReach::DIVISION, "false", nullptr},
    {"ieee_floating_point_ops", SettingReach::FLOAT_DIVISION, "true", nullptr},
    {"old_implicit_casting", SettingReach::TEXT_CAST, "false", nullptr},
    {"preserve_identifier_case", SettingReach::IDENTIFIER_CASE, "true", nullptr},
    {"scalar_subquery_error_on_multiple_rows", SettingReach::SCALAR_SUBQUERY, "true", nullptr},
    {"order_by_non_integer_literal", SettingReach::ANY, "false", nullptr},
    {"disable_timestamptz_casts", SettingReach::TIME_ZONE, "false", nullptr},
    {"binary_as_string", SettingReach::ANY, "false", nullptr},
};

// The match is exact, case included, because names reach this through TolvaneDifferingSetting,
// which is filled from the same table. A name from elsewhere is a programming error and throws.
const ServiceSetting &SettingNamed(const string &name) {
	for (auto &setting : SERVICE_SETTINGS) {
		if (name == setting.name) {
			return setting;
		}
	}
	throw InternalException("Tolvane routing: \"%s\" is not a result-changing setting", name);
}

// Compares whole names without regard to case, so it serves operators such as "+" as well as
// function names.
bool NameIn(const string &name, std::initializer_list<const char *> names) {
	for (auto candidate : names) {
		if (StringUtil::CIEquals(name, candidate)) {
			return true;
		}
	}
	return false;
}

// Looks inside nested types too: a list or struct holding a TIMESTAMPTZ counts as much as the bare
// type.
bool HasTimeZone(const LogicalType &type) {
	return TypeVisitor::Contains(type, LogicalTypeId::TIMESTAMP_TZ) ||
	       TypeVisitor::Contains(type, LogicalTypeId::TIME_TZ);
}

bool HasText(const LogicalType &type) {
	return TypeVisitor::Contains(type, LogicalTypeId::VARCHAR);
}

// Looks at the outermost type alone, unlike HasText, and also accepts the type a string literal
// has before it is bound to VARCHAR.
bool IsText(const LogicalType &type) {
	return type.id() == LogicalTypeId::VARCHAR || type.id() == LogicalTypeId::STRING_LITERAL;
}

// Calls that take or give instants and never read them as local time: they answer the same in every zone.
bool KeepsInstants(const string &name) {
	// The list works as an exemption: a function that touches a zoned type and is absent here
	// counts as zone dependent unless another exemption in Function applies. Adding a name
	// therefore stops such calls from being held back, and needs certainty that no overload reads
	// local time.
	return NameIn(name, {"now",
	                     "get_current_timestamp",
	                     "current_timestamp",
	                     "transaction_timestamp",
	                     "statement_timestamp",
	                     "epoch",
	                     "epoch_ms",
	                     "epoch_us",
	                     "epoch_ns",
	                     "to_timestamp",
	                     "greatest",
	                     "least",
	                     "isfinite",
	                     "isinf",
	                     "hash",
	                     "typeof",
	                     "list_value",
	                     "list_pack",
	                     "array_value",
	                     "struct_pack",
	                     "row",
	                     "list_extract",
	                     "array_extract",
	                     "list_element",
	                     "list_contains",
	                     "array_contains",
	                     "list_has",
	                     "len",
	                     "array_length",
	                     "list_concat",
	                     "array_concat",
	                     "list_append",
	                     "array_append",
	                     "list_prepend",
	                     "array_prepend",
	                     "struct_extract",
	                     "struct_extract_at",
	                     "error"});
}

// These compare, count or collect instants without splitting them into date parts. An aggregate
// that touches a zoned type and is not listed counts as zone dependent, for plain aggregates and
// window aggregates alike.
bool AggregatesInstants(const string &name) {
	return NameIn(name, {"min", "max", "count", "count_star", "first", "last", "any_value", "arg_min", "arg_max",
	                     "arg_min_null", "arg_max_null", "min_by", "max_by", "list", "array_agg", "mode",
	                     "approx_count_distinct"});
}

bool IsConstant(const Expression &expression) {
	return expression.GetExpressionClass() == ExpressionClass::BOUND_CONSTANT;
}

// NULL, cast or not (an INSERT ... SELECT NULL casts it to INTEGER first).
bool IsNullConstant(const Expression &expression) {
	// A reference wrapper rather than a plain reference, since the loop must repoint it at each
	// inner expression.
	reference<const Expression> inner = expression;
	while (inner.get().GetExpressionClass() == ExpressionClass::BOUND_CAST) {
		inner = *inner.get().Cast<BoundCastExpression>().child;
	}
	return IsConstant(inner.get()) && inner.get().Cast<BoundConstantExpression>().value.IsNull();
}

// Declared ahead because the two functions call each other: an interval may be arithmetic over
// further intervals.
bool FixedLengthArithmetic(const BoundFunctionExpression &function);

// An interval of hours and smaller units moves an instant by a fixed time; days and months move its local time.
bool FixedLength(const Expression &interval) {
	if (IsConstant(interval)) {
		auto &value = interval.Cast<BoundConstantExpression>().value;
		// A NULL interval makes the sum NULL, whatever the zone.
		if (value.IsNull()) {
			return true;
		}
		if (value.type().id() != LogicalTypeId::INTERVAL) {
			return false;
		}
		auto length = IntervalValue::Get(value);
		// Microseconds are left unchecked on purpose. An interval of 24 hours holds zero days and
		// passes, while one of 1 day holds days = 1 and fails, since a local day can last 23 or 25
		// hours where clocks change.
		return length.months == 0 && length.days == 0;
	}
	if (interval.GetExpressionClass() == ExpressionClass::BOUND_CAST) {
		auto &child = *interval.Cast<BoundCastExpression>().child;
		interval_t length;
		// Before constant folding, CAST('3 hours' AS INTERVAL) is still a cast over text, so the
		// text is parsed here. NULL is ruled out before the string is read, and text that does not
		// parse counts as not fixed.
		return IsConstant(child) && IsText(child.return_type) &&
		       !child.Cast<BoundConstantExpression>().value.IsNull() &&
		       Interval::FromString(StringValue::Get(child.Cast<BoundConstantExpression>().value), length) &&
		       length.months == 0 && length.days == 0;
	}
	if (interval.GetExpressionClass() != ExpressionClass::BOUND_FUNCTION) {
		return false;
	}
	auto &function = interval.Cast<BoundFunctionExpression>();
	// The argument need not be constant: whatever number these are given, the result holds no days
	// or months. Functions such as to_days are not listed and fall through to the arithmetic test,
	// which turns them down by name.
	if (NameIn(function.function.name,
	           {"to_hours", "to_minutes", "to_seconds", "to_milliseconds", "to_microseconds"})) {
		return true;
	}
	return FixedLengthArithmetic(function);
}

// Sums, differences and negations of fixed lengths, and a fixed length times or divided by a number, hold no days
// or months either (INTERVAL 1 HOUR * 24 * 3650 is bound as such, before its constants are folded).
bool FixedLengthArithmetic(const BoundFunctionExpression &function) {
	auto &name = function.function.name;
	auto &children = function.children;
	if (NameIn(name, {"+", "-"})) {
		// Each operand must itself be a fixed interval: an hour plus a day fails at the second
		// child.
		for (auto &child : children) {
			if (child->return_type.id() != LogicalTypeId::INTERVAL || !FixedLength(*child)) {
				return false;
			}
		}
		// One child is a negation, two a sum or difference; other counts are turned down.
		return !children.empty() && children.size() <= 2;
	}
	if (!NameIn(name, {"*", "/"}) || children.size() != 2) {
		return false;
	}
	// Tries each side as the interval with the other as the number. For INTERVAL 1 HOUR * 24 *
	// 3650 the outer product has the interval INTERVAL 1 HOUR * 24 on its left, which recurses to
	// the one-hour interval itself.
	for (idx_t i = 0; i < 2; i++) {
		auto &number = *children[1 - i];
		if (children[i]->return_type.id() == LogicalTypeId::INTERVAL && number.return_type.IsNumeric() &&
		    FixedLength(*children[i])) {
			// With the interval on the left (i = 0) both operators give a length; on the right,
			// only a product does.
			return i == 0 || name == "*";
		}
	}
	return false;
}

// An instant plus or minus a fixed length of time; the difference of two instants is counted in days.
bool ShiftsByFixedLength(const BoundFunctionExpression &function) {
	if (!NameIn(function.function.name, {"+", "-"}) || function.children.size() != 2) {
		return false;
	}
	// Looks for an instant on one side and a fixed interval on the other. Two instants never
	// match, so their difference stays zone dependent.
	for (idx_t i = 0; i < 2; i++) {
		auto &other = *function.children[1 - i];
		if (function.children[i]->return_type.id() == LogicalTypeId::TIMESTAMP_TZ &&
		    other.return_type.id() == LogicalTypeId::INTERVAL && FixedLength(other)) {
			// Instant plus or minus interval passes with i = 0; interval plus instant passes with
			// i = 1, where a minus is turned down.
			return i == 0 || function.function.name == "+";
		}
	}
	return false;
}

// A text that names its offset or zone reads as the same instant in every zone.
bool NamesItsZone(const string &text, const LogicalType &target) {
	auto trimmed = text;
	StringUtil::Trim(trimmed);
	// '12:00+02' converts and reports an offset, so it passes; '12:00' converts without one and
	// fails, as does text that is no time at all.
	if (target.id() == LogicalTypeId::TIME_TZ) {
		idx_t position = 0;
		dtime_tz_t time;
		bool has_offset = false;
		return Time::TryConvertTimeTZ(trimmed.c_str(), trimmed.size(), position, time, has_offset) && has_offset;
	}
	// These words name the same instant in every zone although they carry no offset.
	if (NameIn(trimmed, {"infinity", "-infinity", "epoch"})) {
		return true;
	}
	timestamp_t instant;
	bool has_offset = false;
	string_t zone("", 0);
	// Parsing alone is not enough: '2024-01-01 00:00:00' succeeds with neither offset nor zone and
	// must be read in the connection's zone. The same text followed by +00 or by a zone name
	// passes.
	return Timestamp::TryConvertTimestampTZ(trimmed.c_str(), trimmed.size(), instant, false, has_offset, zone) ==
	           TimestampCastResult::SUCCESS &&
	       (has_offset || zone.GetSize() > 0);
}

// Casts that do not read an instant as local time, nor local time as an instant.
bool KeepsTheZone(const BoundCastExpression &cast) {
	// Called for casts that have a zoned type on at least one side, so the final false means zone
	// dependent. The exemptions are tried first, and whatever they do not cover, such as a cast of
	// a list of instants, counts as dependent.
	auto &source = cast.child->return_type;
	auto &target = cast.return_type;
	if (source.id() == LogicalTypeId::SQLNULL || IsNullConstant(*cast.child)) {
		return true;
	}
	// A TIMETZ value carries its own offset, so its text and its plain time come from the value
	// itself. Other targets count as dependent.
	if (source.id() == LogicalTypeId::TIME_TZ) {
		return target.id() == LogicalTypeId::VARCHAR || target.id() == LogicalTypeId::TIME;
	}
	if (target.id() == LogicalTypeId::TIME_TZ && source.id() == LogicalTypeId::TIME) {
		return true;
	}
	bool to_instant = target.id() == LogicalTypeId::TIMESTAMP_TZ || target.id() == LogicalTypeId::TIME_TZ;
	// From here only constant text cast to an instant can pass. Text from a column is turned down
	// because its rows cannot be inspected while planning, and so is an instant cast to text or to
	// a date, which shows local time.
	if (!to_instant || !IsConstant(*cast.child) || !IsText(source)) {
		return false;
	}
	auto &value = cast.child->Cast<BoundConstantExpression>().value;
	return value.IsNull() || NamesItsZone(StringValue::Get(value), target);
}

// Covers the RANGE boundaries with an offset, where the ordering value itself is moved by that
// offset. ROWS offsets count rows and involve no such arithmetic.
bool IsRangeBoundary(WindowBoundary boundary) {
	return boundary == WindowBoundary::EXPR_PRECEDING_RANGE || boundary == WindowBoundary::EXPR_FOLLOWING_RANGE;
}

// Walks one plan from Operator, which hands each operator's expressions to Visit and a scan's
// pushed filters to Filters. Results only accumulate in `reach`, so a finder serves a single plan
// and is read once Operator returns.
class SettingReachFinder {
public:
	explicit SettingReachFinder(ClientContext &context) : context(context) {
	}

	TolvaneSettingReach reach;

	void Operator(LogicalOperator &op) {
		// Computed once for the operator and used for each of its expressions below.
		auto keyed = KeysRows(op.type);
		reach.order = reach.order || op.type == LogicalOperatorType::LOGICAL_ORDER_BY ||
		              op.type == LogicalOperatorType::LOGICAL_TOP_N;
		reach.makes_names = reach.makes_names || op.type == LogicalOperatorType::LOGICAL_CREATE_TABLE;
		reach.scalar_subquery = reach.scalar_subquery || PlansScalarSubquery(op);
		LogicalOperatorVisitor::EnumerateExpressions(op, [&](unique_ptr<Expression> *expression) {
			// The enumeration passes pointers to owned slots, and an empty slot has nothing to
			// judge.
			if (!*expression) {
				return;
			}
			// The operator itself compares these values, so text matters here even when no
			// comparison is written: GROUP BY name has a bare column as its key. Results of
			// aggregates in the same operator count too, which errs towards dependence.
			reach.collation = reach.collation || (keyed && HasText((*expression)->return_type));
			Visit(**expression);
		});
		// Pushed filters live in the scan's own filter set rather than among the enumerated
		// expressions, and would be missed without this step.
		if (op.type == LogicalOperatorType::LOGICAL_GET) {
			Filters(op.Cast<LogicalGet>());
		}
		for (auto &child : op.children) {
			Operator(*child);
		}
	}

private:
	ClientContext &context;

	// Operators whose rows are matched, grouped or ordered by the values of their expressions.
	static bool KeysRows(LogicalOperatorType type) {
		switch (type) {
		case LogicalOperatorType::LOGICAL_ORDER_BY:
		case LogicalOperatorType::LOGICAL_TOP_N:
		case LogicalOperatorType::LOGICAL_AGGREGATE_AND_GROUP_BY:
		case LogicalOperatorType::LOGICAL_DISTINCT:
		case LogicalOperatorType::LOGICAL_COMPARISON_JOIN:
		case LogicalOperatorType::LOGICAL_DELIM_JOIN:
		case LogicalOperatorType::LOGICAL_ASOF_JOIN:
		case LogicalOperatorType::LOGICAL_ANY_JOIN:
			return true;
		// Filters and projections do not key rows; comparisons of text inside their expressions
		// are found by Visit.
		default:
			return false;
		}
	}

	// A correlated scalar subquery is a single join; an uncorrelated one, planned without the check of its row
	// count, the first value of its rows.
	static bool PlansScalarSubquery(LogicalOperator &op) {
		switch (op.type) {
		case LogicalOperatorType::LOGICAL_COMPARISON_JOIN:
		case LogicalOperatorType::LOGICAL_DELIM_JOIN:
		case LogicalOperatorType::LOGICAL_ANY_JOIN:
			return op.Cast<LogicalJoin>().join_type == JoinType::SINGLE;
		case LogicalOperatorType::LOGICAL_AGGREGATE_AND_GROUP_BY: {
			auto &aggregate = op.Cast<LogicalAggregate>();
			// For (SELECT x FROM t) the plan is first(x) without groups over t, which counts. Over
			// LIMIT 1 or max(x) the child gives at most one row and nothing can differ. A first(x)
			// written by the user has the same shape and counts as well.
			return aggregate.groups.empty() && aggregate.expressions.size() == 1 &&
			       aggregate.expressions[0]->GetExpressionClass() == ExpressionClass::BOUND_AGGREGATE &&
			       aggregate.expressions[0]->Cast<BoundAggregateExpression>().function.name == "first" &&
			       aggregate.children.size() == 1 && !AtMostOneRow(*aggregate.children[0]);
		}
		default:
			return false;
		}
	}

	// An aggregate without groups (max(updated_at)) answers one row, LIMIT 1 at most one.
	static bool AtMostOneRow(LogicalOperator &op) {
		// Projections and filters never add rows, so the answer is that of their child. Operators
		// not named here count as possibly giving several rows, which leaves the flag up.
		switch (op.type) {
		case LogicalOperatorType::LOGICAL_PROJECTION:
		case LogicalOperatorType::LOGICAL_FILTER:
			return op.children.size() == 1 && AtMostOneRow(*op.children[0]);
		case LogicalOperatorType::LOGICAL_AGGREGATE_AND_GROUP_BY: {
			auto &aggregate = op.Cast<LogicalAggregate>();
			// Several grouping sets would each answer rows of their own, even without group
			// expressions.
			return aggregate.groups.empty() && aggregate.grouping_sets.size() <= 1;
		}
		case LogicalOperatorType::LOGICAL_LIMIT: {
			auto &limit = op.Cast<LogicalLimit>().limit_val;
			// Holds for a constant 0 or 1. A computed limit or a percentage is unknown while
			// planning and counts as more.
			return limit.Type() == LimitNodeType::CONSTANT_VALUE && limit.GetConstantValue() <= 1;
		}
		default:
			return false;
		}
	}

	// Filters pushed into a scan are expressions too; their constants are values already.
	void Filters(LogicalGet &get) {
		for (auto &entry : get.table_filters.filters) {
			// The map's key is used as an index into the scan's column types, so it is checked
			// against their count first.
			if (entry.second && entry.first < get.returned_types.size()) {
				Filter(*entry.second, get.returned_types[entry.first]);
			}
		}
	}

	// The column's type is passed down through conjunctions and optional filters, and the
	// comparison case judges collation by it.
	void Filter(const TableFilter &filter, const LogicalType &column_type) {
		switch (filter.filter_type) {
		case TableFilterType::CONSTANT_COMPARISON:
		case TableFilterType::IN_FILTER:
			reach.collation = reach.collation || HasText(column_type);
			break;
		case TableFilterType::CONJUNCTION_AND:
			for (auto &child : filter.Cast<ConjunctionAndFilter>().child_filters) {
				Filter(*child, column_type);
			}
			break;
		case TableFilterType::CONJUNCTION_OR:
			for (auto &child : filter.Cast<ConjunctionOrFilter>().child_filters) {
				Filter(*child, column_type);
			}
			break;
		// Holds a whole expression rather than a constant to compare with, so it is judged like
		// one in a filter operator.
		case TableFilterType::EXPRESSION_FILTER:
			Visit(*filter.Cast<ExpressionFilter>().expr);
			break;
		case TableFilterType::OPTIONAL_FILTER: {
			auto &child = filter.Cast<OptionalFilter>().child_filter;
			if (child) {
				Filter(*child, column_type);
			}
			break;
		}
		// Other kinds, such as tests for NULL, raise no flag.
		default:
			break;
		}
	}

	void Visit(Expression &expression) {
		// Surveys the types of the direct children first, then judges this expression by its
		// class, and last descends. Each level is thus judged with its own argument types, not
		// those of deeper expressions.
		bool touches_zone = HasTimeZone(expression.return_type);
		bool compares_text = false;
		ExpressionIterator::EnumerateChildren(expression, [&](Expression &child) {
			touches_zone = touches_zone || HasTimeZone(child.return_type);
			compares_text = compares_text || HasText(child.return_type);
		});
		switch (expression.GetExpressionClass()) {
		case ExpressionClass::BOUND_COMPARISON:
		case ExpressionClass::BOUND_BETWEEN:
		// The class covers IN and COALESCE but also IS NULL, so text under an operator counts even
		// where no two texts are compared.
		case ExpressionClass::BOUND_OPERATOR:
			reach.collation = reach.collation || compares_text;
			break;
		case ExpressionClass::BOUND_CAST:
			Cast(expression.Cast<BoundCastExpression>());
			break;
		case ExpressionClass::BOUND_FUNCTION: {
			auto &function = expression.Cast<BoundFunctionExpression>();
			Function(function, compares_text, touches_zone);
			TextArguments(CatalogType::SCALAR_FUNCTION_ENTRY, function.function.name, function.children);
			break;
		}
		case ExpressionClass::BOUND_AGGREGATE: {
			auto &aggregate = expression.Cast<BoundAggregateExpression>();
			// An ORDER BY inside the aggregate, as in list(x ORDER BY y), takes its default
			// direction and NULL placement from the settings.
			reach.order = reach.order || aggregate.order_bys;
			// These choose a value by comparing, so the collation can change which one wins.
			auto orders_text =
			    compares_text && NameIn(aggregate.function.name, {"min", "max", "arg_min", "arg_max", "mode"});
			reach.collation = reach.collation || orders_text;
			reach.time_zone = reach.time_zone || (touches_zone && !AggregatesInstants(aggregate.function.name));
			TextArguments(CatalogType::AGGREGATE_FUNCTION_ENTRY, aggregate.function.name, aggregate.children);
			break;
		}
		case ExpressionClass::BOUND_WINDOW:
			Window(expression.Cast<BoundWindowExpression>(), touches_zone);
			break;
		default:
			break;
		}
		ExpressionIterator::EnumerateChildren(expression, [&](Expression &child) { Visit(child); });
	}

	void Cast(BoundCastExpression &cast) {
		auto zone_cast = HasTimeZone(cast.child->return_type) || HasTimeZone(cast.return_type);
		reach.time_zone = reach.time_zone || (zone_cast && !KeepsTheZone(cast));
	}

	// The old casting rules let a function that takes text be given any other value, cast to text: note where each
	// argument so cast lies, unless no form of the function takes text there.
	void TextArguments(CatalogType kind, const string &name, vector<unique_ptr<Expression>> &arguments) {
		// Merely gathers locations. Whether such a cast was written by the user or added by the
		// binder is decided later by AddsTextCasts, and only if the casting setting differs.
		for (idx_t i = 0; i < arguments.size(); i++) {
			auto &argument = *arguments[i];
			if (argument.GetExpressionClass() != ExpressionClass::BOUND_CAST ||
			    argument.return_type.id() != LogicalTypeId::VARCHAR) {
				continue;
			}
			auto &source = argument.Cast<BoundCastExpression>().child->return_type;
			// The catalog lookup comes last as the costliest test. Sources that are already text
			// or NULL are passed over, since the old rules are not what lets them in.
			if (!IsText(source) && source.id() != LogicalTypeId::SQLNULL && TakesTextAt(kind, name, i)) {
				reach.text_casts.push_back(argument.GetQueryLocation());
			}
		}
	}

	// Looks through the overloads of the named function for one with VARCHAR at the position. If
	// none has it, the cast cannot come from choosing a text overload.
	bool TakesTextAt(CatalogType kind, const string &name, idx_t position) {
		auto entry = Catalog::GetSystemCatalog(context).GetEntry(context, kind, DEFAULT_SCHEMA, name,
		                                                         OnEntryNotFound::RETURN_NULL);
		// A function not found in the system catalog's default schema has unknown parameters, so
		// the cast is kept as a possible one.
		if (!entry) {
			return true;
		}
		auto takes_text = [&](const vector<LogicalType> &parameters, const LogicalType &varargs) {
			// Arguments past the listed parameters take the varargs type: with one parameter and
			// VARCHAR varargs, position 3 counts as text. A function without varargs has an
			// invalid type there, which does not match.
			auto &parameter = position < parameters.size() ? parameters[position] : varargs;
			return parameter.id() == LogicalTypeId::VARCHAR;
		};
		// The entry's class depends on the kind looked up, so scalar and aggregate overloads need
		// separate casts and loops.
		if (kind == CatalogType::SCALAR_FUNCTION_ENTRY) {
			for (auto &function : entry->Cast<ScalarFunctionCatalogEntry>().functions.functions) {
				if (takes_text(function.arguments, function.varargs)) {
					return true;
				}
			}
			return false;
		}
		for (auto &function : entry->Cast<AggregateFunctionCatalogEntry>().functions.functions) {
			if (takes_text(function.arguments, function.varargs)) {
				return true;
			}
		}
		return false;
	}

	void Window(BoundWindowExpression &window, bool touches_zone) {
		// Both the window's own ordering and an ordering of the function's arguments can take
		// their direction and NULL placement from the defaults.
		reach.order = reach.order || !window.orders.empty() || window.arg_orders.size() > 0;
		for (auto &partition : window.partitions) {
			reach.collation = reach.collation || HasText(partition->return_type);
		}
		// A RANGE offset over instants is calendar arithmetic on the ordering value. It counts
		// whatever the offset's length, since FixedLength is not consulted here.
		auto range_frame = IsRangeBoundary(window.start) || IsRangeBoundary(window.end);
		for (auto &ordering : window.orders) {
			reach.collation = reach.collation || HasText(ordering.expression->return_type);
			reach.time_zone = reach.time_zone || (range_frame && HasTimeZone(ordering.expression->return_type));
		}
		// Null for functions such as row_number. `touches_zone` also covers partition and ordering
		// expressions, so sum(x) OVER (ORDER BY instant) counts even though x has no zone.
		if (window.aggregate) {
			reach.time_zone = reach.time_zone || (touches_zone && !AggregatesInstants(window.aggregate->name));
		}
	}

	void Function(BoundFunctionExpression &function, bool compares_text, bool touches_zone) {
		auto &name = function.function.name;
		// Matched by name because the types need not show the dependence: current_date takes no
		// argument and returns a plain DATE, yet the zone decides which day it is.
		reach.time_zone =
		    reach.time_zone || NameIn(name, {"current_date", "today", "current_time", "get_current_time", "localtime",
		                                     "localtimestamp", "current_localtime", "current_localtimestamp"});
		// Zoned types count unless one exemption holds. An instant plus INTERVAL 2 HOUR is exempt
		// as a fixed shift, whereas plus INTERVAL 1 DAY or date_trunc on an instant raises the
		// flag.
		reach.time_zone = reach.time_zone || (touches_zone && !KeepsInstants(name) && !ShiftsByFixedLength(function) &&
		                                      !ConvertsInNamedZone(function));
		reach.division = reach.division || NameIn(name, {"/", "//", "%", "divide", "mod", "fmod", "fdiv"});
		auto floating =
		    function.return_type.id() == LogicalTypeId::FLOAT || function.return_type.id() == LogicalTypeId::DOUBLE;
		// Narrower than the flag above: the result must be floating and the divisor not a known
		// nonzero constant, so x / 2 is exempt and x / y is not.
		reach.float_division = reach.float_division ||
		                       (floating && NameIn(name, {"/", "%", "mod"}) && !DividesByNonZeroConstant(function));
		reach.order =
		    reach.order || NameIn(name, {"list_sort", "array_sort", "list_reverse_sort", "array_reverse_sort"});
		reach.collation =
		    reach.collation || (compares_text && NameIn(name, {"greatest", "least", "list_sort", "array_sort"}));
		// Any function with arguments that returns a STRUCT counts, since its field names may come
		// from identifiers in the text. FoldsIdentifiers later tells whether their case matters.
		reach.makes_names =
		    reach.makes_names || (function.return_type.id() == LogicalTypeId::STRUCT && !function.children.empty());
	}

	// Only a zero divisor answers otherwise under the IEEE rules.
	static bool DividesByNonZeroConstant(BoundFunctionExpression &function) {
		if (function.children.size() != 2) {
			return false;
		}
		// Casts are peeled off because the binder wraps an integer divisor: for x / 2 the divisor
		// is a cast of 2 to DOUBLE, and the constant lies beneath.
		reference<Expression> divisor = *function.children[1];
		while (divisor.get().GetExpressionClass() == ExpressionClass::BOUND_CAST) {
			divisor = *divisor.get().Cast<BoundCastExpression>().child;
		}
		if (!IsConstant(divisor.get())) {
			return false;
		}
		Value number;
		string error;
		auto &value = divisor.get().Cast<BoundConstantExpression>().value;
		// A NULL divisor, or a constant that does not convert to a number, is not taken as nonzero
		// and leaves the flag to be raised.
		return !value.IsNull() && value.DefaultTryCastAs(LogicalType::DOUBLE, number, &error) &&
		       number.GetValue<double>() != 0;
	}

	// timezone('UTC', ...) and AT TIME ZONE 'UTC' convert in the zone they name.
	static bool ConvertsInNamedZone(BoundFunctionExpression &function) {
		// The zone must be constant text. The one-argument form, a zone taken from a column and a
		// TIMETZ argument are not exempt.
		return function.function.name == "timezone" && function.children.size() == 2 &&
		       IsConstant(*function.children[0]) && IsText(function.children[0]->return_type) &&
		       function.children[1]->return_type.id() != LogicalTypeId::TIME_TZ;
	}
};

// Where the text writes a cast to text: the binder places an explicit cast where the text has it.
set<idx_t> WrittenTextCasts(const TolvaneStatementText &text, bool &read) {
	// The set means something only when `read` comes back true. It starts false, so unparsed text
	// or text without statements reports as unread.
	set<idx_t> locations;
	read = false;
	if (!text.Parsed()) {
		return locations;
	}
	try {
		for (auto &statement : text.Statements()) {
			read = TolvaneWalkStatement(
			    *statement,
			    [&](ParsedExpression &expression) {
				    // Casts without a location are left out: they could not be matched with a
				    // place in the plan.
				    if (expression.GetExpressionClass() != ExpressionClass::CAST ||
				        !expression.GetQueryLocation().IsValid()) {
					    return;
				    }
				    if (expression.Cast<CastExpression>().cast_type.id() == LogicalTypeId::VARCHAR) {
					    locations.insert(expression.GetQueryLocation().GetIndex());
				    }
			    },
			    [](TableRef &) {});
			// One statement that cannot be walked makes the whole set incomplete, so the rest is
			// not tried.
			if (!read) {
				break;
			}
		}
	} catch (std::exception &) {
		read = false;
	}
	return locations;
}

// Whether some cast to text in the plan is one the binder added only under the old casting rules.
bool AddsTextCasts(const vector<optional_idx> &casts, const TolvaneStatementText &text) {
	// Spares the walk over the text when the plan holds no such cast.
	if (casts.empty()) {
		return false;
	}
	bool read;
	auto written = WrittenTextCasts(text, read);
	// Without the written casts nothing can be ruled out, so the statement counts as dependent.
	if (!read) {
		return true;
	}
	// Each cast in the plan must match a written one by position. upper(CAST(5 AS VARCHAR))
	// matches and adds nothing; in upper(5) the plan's cast has no written counterpart, so the
	// answer is true. A cast without a location cannot be matched and counts as added.
	for (auto &location : casts) {
		if (!location.IsValid() || written.find(location.GetIndex()) == written.end()) {
			return true;
		}
	}
	return false;
}

// Whether the text reads as other names when its identifiers are not folded to lower case.
string Reading(const vector<unique_ptr<SQLStatement>> &statements) {
	string reading;
	for (auto &statement : statements) {
		// Rendering the parsed statements back to SQL drops spacing and comments, so two readings
		// differ where their parsed content does. The semicolon keeps neighbouring statements
		// apart.
		reading += statement->ToString() + ";";
	}
	return reading;
}

// The text as the connection read it against the text read with the other folding of identifiers.
bool FoldsIdentifiers(ClientContext &context, const TolvaneStatementText &text) {
	// Text that cannot be compared counts as folded, here and in the handler below.
	if (!text.Parsed()) {
		return true;
	}
	try {
		auto options = context.GetParserOptions();
		// Flips the option on a local copy, so the connection's own parser setting stays as it is.
		options.preserve_identifier_case = !options.preserve_identifier_case;
		Parser parser(options);
		parser.ParseQuery(text.Text());
		// SELECT 1 AS Total reads as Total one way and total the other, so the readings differ.
		// With every identifier in lower case they are equal and the setting has no effect.
		return Reading(text.Statements()) != Reading(parser.statements);
	} catch (std::exception &) {
		return true;
	}
}

} // namespace

// Results follow the order of SERVICE_SETTINGS, which decides the setting that a refusal names
// when several apply.
vector<TolvaneDifferingSetting> TolvaneSettingsDifferingFromService(ClientContext &context) {
	vector<TolvaneDifferingSetting> differing;
	for (auto &setting : SERVICE_SETTINGS) {
		Value value;
		// A setting this connection does not know, such as one registered by an extension that is
		// not loaded, or one that is NULL, is not reported as differing.
		if (!context.TryGetCurrentSetting(setting.name, value) || value.IsNull()) {
			continue;
		}
		auto text = value.ToString();
		// Compared without regard to case, so 'utc' and 'etc/utc' both match the service's time
		// zone.
		if (StringUtil::CIEquals(text, setting.service_value) ||
		    (setting.service_spelling && StringUtil::CIEquals(text, setting.service_spelling))) {
			continue;
		}
		differing.push_back(TolvaneDifferingSetting {setting.name, text, setting.service_value});
	}
	return differing;
}

// A union: a flag up on either side stays up. Cast locations are appended without removing
// duplicates, which does not change the outcome, as AddsTextCasts tests each one by itself.
void TolvaneSettingReach::Add(const TolvaneSettingReach &other) {
	time_zone = time_zone || other.time_zone;
	collation = collation || other.collation;
	order = order || other.order;
	division = division || other.division;
	float_division = float_division || other.float_division;
	scalar_subquery = scalar_subquery || other.scalar_subquery;
	makes_names = makes_names || other.makes_names;
	text_casts.insert(text_casts.end(), other.text_casts.begin(), other.text_casts.end());
}

TolvaneSettingReach TolvaneSettingReachOf(ClientContext &context, LogicalOperator &plan) {
	SettingReachFinder finder(context);
	finder.Operator(plan);
	return finder.reach;
}

bool TolvanePlanDependsOnSetting(ClientContext &context, LogicalOperator &plan, const TolvaneSettingReach &bound,
                                 const TolvaneStatementText &text, const vector<TolvaneDifferingSetting> &differing,
                                 TolvaneDifferingSetting &found) {
	// With no differing setting the plan need not be walked at all.
	if (differing.empty()) {
		return false;
	}
	auto reach = TolvaneSettingReachOf(context, plan);
	// The merge must come before the scalar subquery flag is set from the bound plan alone: done
	// afterwards, it would keep that value, while done first, its union is overwritten.
	reach.Add(bound);
	// The optimizer rewrites the plan of a subquery past telling how many rows it answers.
	reach.scalar_subquery = bound.scalar_subquery;
	for (auto &setting : differing) {
		bool depends;
		// Throws if the caller passes a setting that is not in the table.
		switch (SettingNamed(setting.name).reach) {
		case SettingReach::TIME_ZONE:
			depends = reach.time_zone;
			break;
		case SettingReach::COLLATION:
			depends = reach.collation;
			break;
		case SettingReach::ORDER:
			depends = reach.order;
			break;
		case SettingReach::DIVISION:
			depends = reach.division;
			break;
		case SettingReach::FLOAT_DIVISION:
			depends = reach.float_division;
			break;
		case SettingReach::SCALAR_SUBQUERY:
			depends = reach.scalar_subquery;
			break;
		case SettingReach::TEXT_CAST:
			// Reads the statement's text, so it is reached only when the old casting setting
			// differs.
			depends = AddsTextCasts(reach.text_casts, text);
			break;
		case SettingReach::IDENTIFIER_CASE:
			// The flag is tested first, which avoids a second parse for statements that make no
			// names.
			depends = reach.makes_names && FoldsIdentifiers(context, text);
			break;
		default:
			depends = true;
			break;
		}
		if (depends) {
			// Written only when the answer is true; otherwise the caller's value is left
			// untouched.
			found = setting;
			return true;
		}
	}
	return false;
}

// Worded to follow a subject in the caller's message, as in: its result depends on the setting
// TimeZone, which is 'Europe/Paris' here but 'UTC' on the server.
string TolvaneSettingRefusalReason(const TolvaneDifferingSetting &setting) {
	return StringUtil::Format("its result depends on the setting %s, which is '%s' here but '%s' on the server",
	                          setting.name, setting.value_here, setting.service_value);
}

bool TolvanePlanUsesEnumType(LogicalOperator &plan) {
	bool found = false;
	// Held in a std::function so that it can call itself; it is captured by reference and used
	// only within this call. The type test also finds an ENUM nested in a list or struct.
	std::function<void(Expression &)> expression = [&](Expression &e) {
		found = found || TypeVisitor::Contains(e.return_type, LogicalTypeId::ENUM);
		ExpressionIterator::EnumerateChildren(e, expression);
	};
	std::function<void(LogicalOperator &)> walk = [&](LogicalOperator &op) {
		// Output columns are checked besides expressions, since a scan can produce an ENUM column
		// that no expression mentions.
		for (auto &type : op.types) {
			found = found || TypeVisitor::Contains(type, LogicalTypeId::ENUM);
		}
		LogicalOperatorVisitor::EnumerateExpressions(op, [&](unique_ptr<Expression> *child) {
			if (*child) {
				expression(**child);
			}
		});
		for (auto &child : op.children) {
			walk(*child);
		}
	};
	// Must run before the walk: operators fill `types` when resolved, and unresolved ones would
	// show no columns. It updates the plan passed in.
	plan.ResolveOperatorTypes();
	walk(plan);
	return found;
}

// The pointers refer to string literals in the static table, so they stay valid after the returned
// vector is gone.
vector<const char *> TolvaneResultChangingSettingNames() {
	vector<const char *> names;
	for (auto &setting : SERVICE_SETTINGS) {
		names.push_back(setting.name);
	}
	return names;
}

} // namespace duckdb
