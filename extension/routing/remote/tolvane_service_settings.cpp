#include "routing/remote/tolvane_service_settings.hpp"

#include "duckdb/common/type_visitor.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/planner/expression/bound_aggregate_expression.hpp"
#include "duckdb/planner/expression/bound_cast_expression.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression/bound_window_expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
#include "duckdb/planner/filter/conjunction_filter.hpp"
#include "duckdb/planner/filter/constant_filter.hpp"
#include "duckdb/planner/filter/expression_filter.hpp"
#include "duckdb/planner/filter/in_filter.hpp"
#include "duckdb/planner/filter/optional_filter.hpp"
#include "duckdb/planner/logical_operator_visitor.hpp"
#include "duckdb/planner/operator/logical_get.hpp"
#include "duckdb/planner/table_filter.hpp"

namespace duckdb {

namespace {

//! What evaluating an expression under the setting involves.
enum class SettingReach : uint8_t { TIME_ZONE, COLLATION, ORDER, DIVISION, ANY };

struct ServiceSetting {
	const char *name;
	SettingReach reach;
	//! The value the service evaluates statements with, and another spelling of it.
	const char *service_value;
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
    {"ieee_floating_point_ops", SettingReach::ANY, "true", nullptr},
    {"old_implicit_casting", SettingReach::ANY, "false", nullptr},
    {"preserve_identifier_case", SettingReach::ANY, "true", nullptr},
    {"scalar_subquery_error_on_multiple_rows", SettingReach::ANY, "true", nullptr},
    {"order_by_non_integer_literal", SettingReach::ANY, "false", nullptr},
    {"disable_timestamptz_casts", SettingReach::TIME_ZONE, "false", nullptr},
    {"binary_as_string", SettingReach::ANY, "false", nullptr},
};

const ServiceSetting &SettingNamed(const string &name) {
	for (auto &setting : SERVICE_SETTINGS) {
		if (name == setting.name) {
			return setting;
		}
	}
	throw InternalException("Tolvane routing: \"%s\" is not a result-changing setting", name);
}

bool NameIn(const string &name, std::initializer_list<const char *> names) {
	for (auto candidate : names) {
		if (StringUtil::CIEquals(name, candidate)) {
			return true;
		}
	}
	return false;
}

bool HasTimeZone(const LogicalType &type) {
	return TypeVisitor::Contains(type, LogicalTypeId::TIMESTAMP_TZ) ||
	       TypeVisitor::Contains(type, LogicalTypeId::TIME_TZ);
}

bool HasText(const LogicalType &type) {
	return TypeVisitor::Contains(type, LogicalTypeId::VARCHAR);
}

class SettingReachFinder {
public:
	TolvaneSettingReach reach;

	void Operator(LogicalOperator &op) {
		auto keyed = KeysRows(op.type);
		reach.order = reach.order || op.type == LogicalOperatorType::LOGICAL_ORDER_BY ||
		              op.type == LogicalOperatorType::LOGICAL_TOP_N;
		LogicalOperatorVisitor::EnumerateExpressions(op, [&](unique_ptr<Expression> *expression) {
			if (!*expression) {
				return;
			}
			reach.collation = reach.collation || (keyed && HasText((*expression)->return_type));
			Visit(**expression);
		});
		if (op.type == LogicalOperatorType::LOGICAL_GET) {
			Filters(op.Cast<LogicalGet>());
		}
		for (auto &child : op.children) {
			Operator(*child);
		}
	}

private:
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
		default:
			return false;
		}
	}

	// Filters pushed into a scan are expressions too.
	void Filters(LogicalGet &get) {
		for (auto &entry : get.table_filters.filters) {
			if (entry.second && entry.first < get.returned_types.size()) {
				Filter(*entry.second, get.returned_types[entry.first]);
			}
		}
	}

	void Filter(const TableFilter &filter, const LogicalType &column_type) {
		switch (filter.filter_type) {
		case TableFilterType::CONSTANT_COMPARISON:
			reach.time_zone = reach.time_zone || HasTimeZone(filter.Cast<ConstantFilter>().constant.type());
			reach.collation = reach.collation || HasText(column_type);
			break;
		case TableFilterType::IN_FILTER:
			for (auto &value : filter.Cast<InFilter>().values) {
				reach.time_zone = reach.time_zone || HasTimeZone(value.type());
			}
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
		default:
			break;
		}
	}

	void Visit(Expression &expression) {
		auto expression_class = expression.GetExpressionClass();
		bool computed =
		    expression_class != ExpressionClass::BOUND_COLUMN_REF && expression_class != ExpressionClass::BOUND_REF;
		reach.time_zone = reach.time_zone || (computed && HasTimeZone(expression.return_type));
		bool compares_text = false;
		ExpressionIterator::EnumerateChildren(expression, [&](Expression &child) {
			reach.time_zone = reach.time_zone || (computed && HasTimeZone(child.return_type));
			compares_text = compares_text || HasText(child.return_type);
		});
		switch (expression_class) {
		case ExpressionClass::BOUND_COMPARISON:
		case ExpressionClass::BOUND_BETWEEN:
		case ExpressionClass::BOUND_OPERATOR:
			reach.collation = reach.collation || compares_text;
			break;
		case ExpressionClass::BOUND_FUNCTION:
			Function(expression.Cast<BoundFunctionExpression>().function.name, compares_text);
			break;
		case ExpressionClass::BOUND_AGGREGATE: {
			auto &aggregate = expression.Cast<BoundAggregateExpression>();
			reach.order = reach.order || aggregate.order_bys;
			auto orders_text =
			    compares_text && NameIn(aggregate.function.name, {"min", "max", "arg_min", "arg_max", "mode"});
			reach.collation = reach.collation || orders_text;
			break;
		}
		case ExpressionClass::BOUND_WINDOW: {
			auto &window = expression.Cast<BoundWindowExpression>();
			reach.order = reach.order || !window.orders.empty() || window.arg_orders.size() > 0;
			for (auto &partition : window.partitions) {
				reach.collation = reach.collation || HasText(partition->return_type);
			}
			for (auto &ordering : window.orders) {
				reach.collation = reach.collation || HasText(ordering.expression->return_type);
			}
			break;
		}
		default:
			break;
		}
		ExpressionIterator::EnumerateChildren(expression, [&](Expression &child) { Visit(child); });
	}

	void Function(const string &name, bool compares_text) {
		reach.time_zone =
		    reach.time_zone || NameIn(name, {"current_date", "today", "current_time", "get_current_time", "localtime",
		                                     "localtimestamp", "current_localtime", "current_localtimestamp"});
		reach.division = reach.division || NameIn(name, {"/", "//", "%", "divide", "mod", "fmod", "fdiv"});
		reach.order =
		    reach.order || NameIn(name, {"list_sort", "array_sort", "list_reverse_sort", "array_reverse_sort"});
		reach.collation =
		    reach.collation || (compares_text && NameIn(name, {"greatest", "least", "list_sort", "array_sort"}));
	}
};

} // namespace

vector<TolvaneDifferingSetting> TolvaneSettingsDifferingFromService(ClientContext &context) {
	vector<TolvaneDifferingSetting> differing;
	for (auto &setting : SERVICE_SETTINGS) {
		Value value;
		if (!context.TryGetCurrentSetting(setting.name, value) || value.IsNull()) {
			continue;
		}
		auto text = value.ToString();
		if (StringUtil::CIEquals(text, setting.service_value) ||
		    (setting.service_spelling && StringUtil::CIEquals(text, setting.service_spelling))) {
			continue;
		}
		differing.push_back(TolvaneDifferingSetting {setting.name, text, setting.service_value});
	}
	return differing;
}

void TolvaneSettingReach::Add(const TolvaneSettingReach &other) {
	time_zone = time_zone || other.time_zone;
	collation = collation || other.collation;
	order = order || other.order;
	division = division || other.division;
}

TolvaneSettingReach TolvaneSettingReachOf(LogicalOperator &plan) {
	SettingReachFinder finder;
	finder.Operator(plan);
	return finder.reach;
}

bool TolvanePlanDependsOnSetting(LogicalOperator &plan, const TolvaneSettingReach &bound,
                                 const vector<TolvaneDifferingSetting> &differing, TolvaneDifferingSetting &found) {
	if (differing.empty()) {
		return false;
	}
	auto reach = TolvaneSettingReachOf(plan);
	reach.Add(bound);
	for (auto &setting : differing) {
		bool depends;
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
		default:
			depends = true;
			break;
		}
		if (depends) {
			found = setting;
			return true;
		}
	}
	return false;
}

string TolvaneSettingRefusalReason(const TolvaneDifferingSetting &setting) {
	return StringUtil::Format("its result depends on the setting %s, which is '%s' here but '%s' on the server",
	                          setting.name, setting.value_here, setting.service_value);
}

bool TolvanePlanUsesEnumType(LogicalOperator &plan) {
	bool found = false;
	std::function<void(Expression &)> expression = [&](Expression &e) {
		found = found || TypeVisitor::Contains(e.return_type, LogicalTypeId::ENUM);
		ExpressionIterator::EnumerateChildren(e, expression);
	};
	std::function<void(LogicalOperator &)> walk = [&](LogicalOperator &op) {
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
	plan.ResolveOperatorTypes();
	walk(plan);
	return found;
}

vector<const char *> TolvaneResultChangingSettingNames() {
	vector<const char *> names;
	for (auto &setting : SERVICE_SETTINGS) {
		names.push_back(setting.name);
	}
	return names;
}

} // namespace duckdb
