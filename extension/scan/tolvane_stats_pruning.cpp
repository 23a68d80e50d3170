#include "scan/tolvane_stats_pruning.hpp"

#include "scan/tolvane_typed_statistics.hpp"

#include "duckdb/common/multi_file/multi_file_list.hpp"
#include "duckdb/planner/expression/bound_columnref_expression.hpp"
#include "duckdb/planner/expression/bound_comparison_expression.hpp"
#include "duckdb/planner/expression/bound_conjunction_expression.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression/bound_operator_expression.hpp"
#include "duckdb/planner/expression/bound_reference_expression.hpp"
#include "duckdb/planner/table_filter.hpp"

#include <algorithm>
#include <cmath>

namespace duckdb {

namespace {

enum class PruneOp : uint8_t { EQUAL, NOT_EQUAL, LESS_THAN, LESS_THAN_OR_EQUAL, GREATER_THAN, GREATER_THAN_OR_EQUAL };

//! What a filter says about one file: no row can match, some row may, or the filter's shape is not handled.
enum class PruneOutcome : uint8_t { EXCLUDED, POSSIBLE, UNDECIDED };

LogicalType DeclaredType(const string &name, const TolvaneColumnTypes &declared) {
	auto type = declared.find(name);
	return type == declared.end() ? LogicalType::SQLNULL : type->second;
}

// Null when the file has no statistics for the column.
optional_ptr<const TolvaneColumnStats> StatsOf(const TolvaneFileEntry &file, const string &name) {
	auto stats = file.column_stats.find(name);
	return stats == file.column_stats.end() ? nullptr : &stats->second;
}

bool IsFloating(const LogicalType &type) {
	return type.id() == LogicalTypeId::FLOAT || type.id() == LogicalTypeId::DOUBLE;
}

bool IsNaN(const Value &value) {
	return IsFloating(value.type()) && std::isnan(value.GetValue<double>());
}

// `range` is the file's minimum and maximum in the constant's type.
bool EvaluateAgainstStats(const TolvaneColumnStats &stats, const TolvaneTypedStatistics::Range &range,
                          const LogicalType &declared, PruneOp op, const Value &constant) {
	if (constant.IsNull()) {
		return true;
	}
	switch (declared.id()) {
	case LogicalTypeId::SQLNULL:
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::BLOB:
	case LogicalTypeId::TIME_TZ:
		return true;
	default:
		break;
	}
	// Parquet orders NaN apart from the numbers, so min and max say nothing unless the file is known to hold none.
	if (IsFloating(declared) && !(stats.has_contains_nan && !stats.contains_nan)) {
		return true;
	}
	if (IsNaN(constant) || !range.known) {
		return true;
	}
	auto &min = range.min;
	auto &max = range.max;
	auto &v = constant;
	switch (op) {
	case PruneOp::EQUAL:
		return !(v < min || max < v);
	case PruneOp::NOT_EQUAL:
		return !(min == max && v == min);
	case PruneOp::LESS_THAN:
		return min < v;
	case PruneOp::LESS_THAN_OR_EQUAL:
		return !(v < min);
	case PruneOp::GREATER_THAN:
		return v < max;
	case PruneOp::GREATER_THAN_OR_EQUAL:
		return !(max < v);
	}
	return true;
}

bool TryGetColumnIndex(const Expression &expr, idx_t &out) {
	if (expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF) {
		out = expr.Cast<BoundColumnRefExpression>().binding.column_index;
		return true;
	}
	if (expr.GetExpressionClass() == ExpressionClass::BOUND_REF) {
		out = expr.Cast<BoundReferenceExpression>().index;
		return true;
	}
	return false;
}

// Fails for virtual columns such as the row id, which have no name among the scan's columns.
bool ResolveColumnName(idx_t index, const MultiFilePushdownInfo &info, string &out) {
	if (index >= info.column_ids.size() || info.column_ids[index] >= info.column_names.size()) {
		return false;
	}
	out = info.column_names[info.column_ids[index]];
	return true;
}

bool TryGetPruneOp(ExpressionType type, PruneOp &out) {
	switch (type) {
	case ExpressionType::COMPARE_EQUAL:
		out = PruneOp::EQUAL;
		return true;
	case ExpressionType::COMPARE_NOTEQUAL:
		out = PruneOp::NOT_EQUAL;
		return true;
	case ExpressionType::COMPARE_LESSTHAN:
		out = PruneOp::LESS_THAN;
		return true;
	case ExpressionType::COMPARE_LESSTHANOREQUALTO:
		out = PruneOp::LESS_THAN_OR_EQUAL;
		return true;
	case ExpressionType::COMPARE_GREATERTHAN:
		out = PruneOp::GREATER_THAN;
		return true;
	case ExpressionType::COMPARE_GREATERTHANOREQUALTO:
		out = PruneOp::GREATER_THAN_OR_EQUAL;
		return true;
	default:
		return false;
	}
}

// The operator with its operands swapped: 5 < x is x > 5.
PruneOp Mirrored(PruneOp op) {
	switch (op) {
	case PruneOp::LESS_THAN:
		return PruneOp::GREATER_THAN;
	case PruneOp::LESS_THAN_OR_EQUAL:
		return PruneOp::GREATER_THAN_OR_EQUAL;
	case PruneOp::GREATER_THAN:
		return PruneOp::LESS_THAN;
	case PruneOp::GREATER_THAN_OR_EQUAL:
		return PruneOp::LESS_THAN_OR_EQUAL;
	default:
		return op;
	}
}

bool IsConstant(const Expression &expr) {
	return expr.GetExpressionClass() == ExpressionClass::BOUND_CONSTANT;
}

const Value &ConstantOf(const Expression &expr) {
	return expr.Cast<BoundConstantExpression>().value;
}

// The statistics a comparison or IN list is judged by; null when the file must be kept (missing, all null).
optional_ptr<const TolvaneColumnStats> ComparableStats(const TolvaneFileEntry &file,
                                                       optional_ptr<const TolvaneColumnStats> stats) {
	return stats && !TolvaneAllNull(file, *stats) ? stats : nullptr;
}

PruneOutcome Possible(bool possible) {
	return possible ? PruneOutcome::POSSIBLE : PruneOutcome::EXCLUDED;
}

//! One pruning pass over a snapshot's files: what the filters are judged against, and for each constant the files'
//! ranges in the constant's type, looked up once per pass instead of once per file.
class PrunePass {
public:
	PrunePass(TolvaneTypedStatistics &typed, const TolvaneColumnTypes &declared, const MultiFilePushdownInfo &info)
	    : declared(declared), info(info), typed(typed) {
	}

	const TolvaneTypedStatistics::Range &RangeOf(const Expression &constant, const string &name, idx_t position) {
		auto &ranges = by_constant[&constant];
		if (!ranges) {
			ranges = typed.RangesOf(name, ConstantOf(constant).type());
		}
		return (*ranges)[position];
	}

	//! The file's statistics of the column, null when it has none.
	optional_ptr<const TolvaneColumnStats> StatsOf(const string &name, idx_t position) {
		// A filter names few columns: a walk over them costs less per file than hashing the name.
		for (auto &known : by_name) {
			if (known.first == name) {
				return (*known.second)[position];
			}
		}
		by_name.emplace_back(name, typed.StatsOf(name));
		return (*by_name.back().second)[position];
	}

	const TolvaneColumnTypes &declared;
	const MultiFilePushdownInfo &info;

private:
	TolvaneTypedStatistics &typed;
	unordered_map<const Expression *, shared_ptr<const TolvaneTypedStatistics::Ranges>> by_constant;
	vector<std::pair<string, shared_ptr<const TolvaneTypedStatistics::FileStats>>> by_name;
};

//! A data file under test: its entry and its place among the snapshot's files.
struct FileUnderTest {
	const TolvaneFileEntry &entry;
	idx_t position;
};

PruneOutcome EvalComparison(PruneOp op, const Expression &left, const Expression &right, const FileUnderTest &file,
                            PrunePass &pass) {
	idx_t column;
	const Expression *constant;
	if (TryGetColumnIndex(left, column) && IsConstant(right)) {
		constant = &right;
	} else if (IsConstant(left) && TryGetColumnIndex(right, column)) {
		constant = &left;
		op = Mirrored(op);
	} else {
		return PruneOutcome::UNDECIDED;
	}
	string name;
	if (!ResolveColumnName(column, pass.info, name)) {
		return PruneOutcome::UNDECIDED;
	}
	auto stats = ComparableStats(file.entry, pass.StatsOf(name, file.position));
	if (!stats) {
		return PruneOutcome::POSSIBLE;
	}
	return Possible(EvaluateAgainstStats(*stats, pass.RangeOf(*constant, name, file.position),
	                                     DeclaredType(name, pass.declared), op, ConstantOf(*constant)));
}

PruneOutcome EvalIn(const vector<unique_ptr<Expression>> &children, const FileUnderTest &file, PrunePass &pass) {
	idx_t column;
	string name;
	if (!TryGetColumnIndex(*children[0], column) || !ResolveColumnName(column, pass.info, name)) {
		return PruneOutcome::UNDECIDED;
	}
	auto stats = ComparableStats(file.entry, pass.StatsOf(name, file.position));
	if (!stats) {
		return PruneOutcome::POSSIBLE;
	}
	auto type = DeclaredType(name, pass.declared);
	for (idx_t i = 1; i < children.size(); i++) {
		if (!IsConstant(*children[i])) {
			return PruneOutcome::POSSIBLE;
		}
		auto &element = ConstantOf(*children[i]);
		if (!element.IsNull() && EvaluateAgainstStats(*stats, pass.RangeOf(*children[i], name, file.position), type,
		                                              PruneOp::EQUAL, element)) {
			return PruneOutcome::POSSIBLE;
		}
	}
	return PruneOutcome::EXCLUDED;
}

PruneOutcome EvalIsNull(const Expression &child, bool is_not_null, const FileUnderTest &file, PrunePass &pass) {
	idx_t column;
	string name;
	if (!TryGetColumnIndex(child, column) || !ResolveColumnName(column, pass.info, name)) {
		return PruneOutcome::UNDECIDED;
	}
	auto stats = pass.StatsOf(name, file.position);
	if (!stats || !stats->has_null_count) {
		return PruneOutcome::POSSIBLE;
	}
	if (is_not_null) {
		return Possible(!(file.entry.record_count >= 1 && stats->null_count == file.entry.record_count));
	}
	return Possible(stats->null_count != 0);
}

PruneOutcome EvalSat(const Expression &expr, const FileUnderTest &file, PrunePass &pass);

PruneOutcome EvalConjunction(const BoundConjunctionExpression &conjunction, const FileUnderTest &file,
                             PrunePass &pass) {
	if (conjunction.children.empty()) {
		return PruneOutcome::UNDECIDED;
	}
	bool is_and = conjunction.GetExpressionType() == ExpressionType::CONJUNCTION_AND;
	idx_t excluded = 0;
	idx_t undecided = 0;
	for (auto &child : conjunction.children) {
		auto outcome = EvalSat(*child, file, pass);
		excluded += outcome == PruneOutcome::EXCLUDED;
		undecided += outcome == PruneOutcome::UNDECIDED;
	}
	if (is_and ? excluded > 0 : excluded == conjunction.children.size()) {
		return PruneOutcome::EXCLUDED;
	}
	return undecided == conjunction.children.size() ? PruneOutcome::UNDECIDED : PruneOutcome::POSSIBLE;
}

PruneOutcome EvalSat(const Expression &expr, const FileUnderTest &file, PrunePass &pass) {
	auto type = expr.GetExpressionType();
	PruneOp op;
	switch (expr.GetExpressionClass()) {
	case ExpressionClass::BOUND_CONJUNCTION:
		return EvalConjunction(expr.Cast<BoundConjunctionExpression>(), file, pass);
	case ExpressionClass::BOUND_OPERATOR: {
		auto &children = expr.Cast<BoundOperatorExpression>().children;
		if ((type == ExpressionType::OPERATOR_IS_NULL || type == ExpressionType::OPERATOR_IS_NOT_NULL) &&
		    !children.empty()) {
			return EvalIsNull(*children[0], type == ExpressionType::OPERATOR_IS_NOT_NULL, file, pass);
		}
		if (type == ExpressionType::COMPARE_IN && children.size() >= 2) {
			return EvalIn(children, file, pass);
		}
		return PruneOutcome::UNDECIDED;
	}
	case ExpressionClass::BOUND_COMPARISON: {
		auto &comparison = expr.Cast<BoundComparisonExpression>();
		if (!TryGetPruneOp(type, op)) {
			return PruneOutcome::UNDECIDED;
		}
		return EvalComparison(op, *comparison.left, *comparison.right, file, pass);
	}
	case ExpressionClass::BOUND_FUNCTION: {
		auto &children = expr.Cast<BoundFunctionExpression>().children;
		if (!TryGetPruneOp(type, op) || children.size() != 2) {
			return PruneOutcome::UNDECIDED;
		}
		return EvalComparison(op, *children[0], *children[1], file, pass);
	}
	default:
		return PruneOutcome::UNDECIDED;
	}
}

} // namespace

TolvaneColumnTypes TolvaneColumnTypesOf(const vector<string> &names, const vector<LogicalType> &types) {
	TolvaneColumnTypes declared;
	auto count = MinValue(names.size(), types.size());
	for (idx_t i = 0; i < count; i++) {
		declared.emplace(names[i], types[i]);
	}
	return declared;
}

bool TolvaneStatisticsComparable(const LogicalType &declared, const TolvaneColumnTypes &stored, const string &name) {
	// The files' statistics are texts of their own type: read in another one they order differently (numbers as
	// text, or timestamps with and without a time zone, which the session's zone shifts apart).
	auto type = stored.find(name);
	if (type == stored.end()) {
		return false;
	}
	return type->second == declared ||
	       (type->second.id() == LogicalTypeId::VARCHAR && declared.id() == LogicalTypeId::VARCHAR);
}

TolvaneColumnTypes TolvaneComparableTypes(const TolvaneColumnTypes &declared, const TolvaneColumnTypes &stored) {
	TolvaneColumnTypes comparable;
	for (auto &column : declared) {
		comparable.emplace(column.first, TolvaneStatisticsComparable(column.second, stored, column.first)
		                                     ? column.second
		                                     : LogicalType::SQLNULL);
	}
	return comparable;
}

vector<LogicalType> TolvaneComparableTypes(const vector<string> &names, const vector<LogicalType> &declared,
                                           const TolvaneColumnTypes &stored) {
	vector<LogicalType> comparable;
	for (idx_t i = 0; i < declared.size(); i++) {
		comparable.push_back(i < names.size() && TolvaneStatisticsComparable(declared[i], stored, names[i])
		                         ? declared[i]
		                         : LogicalType::SQLNULL);
	}
	return comparable;
}

vector<idx_t> TolvaneFilesPassingFilters(const TolvaneFileSelection &files, TolvaneTypedStatistics &typed,
                                         const TolvaneColumnTypes &declared, const MultiFilePushdownInfo &info,
                                         const vector<unique_ptr<Expression>> &filters, string &description) {
	vector<idx_t> kept;
	bool described = false;
	PrunePass pass(typed, declared, info);
	vector<PruneOutcome> outcomes;
	for (idx_t i = 0; i < files.size(); i++) {
		FileUnderTest file {files[i], files.Position(i)};
		if (file.entry.column_stats.empty()) {
			kept.push_back(i);
			continue;
		}
		outcomes.clear();
		for (auto &filter : filters) {
			outcomes.push_back(EvalSat(*filter, file, pass));
		}
		if (!described) {
			vector<string> handled;
			for (idx_t f = 0; f < filters.size(); f++) {
				if (outcomes[f] != PruneOutcome::UNDECIDED) {
					handled.push_back(filters[f]->ToString());
				}
			}
			description = StringUtil::Join(handled, " AND ");
			described = true;
		}
		if (std::find(outcomes.begin(), outcomes.end(), PruneOutcome::EXCLUDED) == outcomes.end()) {
			kept.push_back(i);
		}
	}
	return kept;
}

unique_ptr<BaseStatistics> FileColumnStatistics(const TolvaneFileEntry &file,
                                                const TolvaneTypedStatistics::Ranges &ranges, idx_t position,
                                                const string &name, const LogicalType &declared) {
	auto stats = StatsOf(file, name);
	if (!TolvaneIsStatisticsType(declared) || !stats || TolvaneAllNull(file, *stats) || !ranges[position].known) {
		return nullptr;
	}
	return TolvaneStatisticsWithRange(declared, ranges[position].min, ranges[position].max);
}

TolvaneTableFilterPruner::TolvaneTableFilterPruner(TolvaneTypedStatistics &typed, const vector<string> &names,
                                                   const vector<LogicalType> &types, const vector<column_t> &column_ids,
                                                   const TableFilterSet &filters) {
	for (auto &entry : filters.filters) {
		if (entry.first >= column_ids.size()) {
			continue;
		}
		auto id = column_ids[entry.first];
		if (IsVirtualColumn(id) || id >= names.size() || id >= types.size() || !TolvaneIsStatisticsType(types[id])) {
			continue;
		}
		judged.push_back({names[id], types[id], *entry.second, typed.RangesOf(names[id], types[id])});
	}
}

bool TolvaneTableFilterPruner::Excluded(const TolvaneFileEntry &file, idx_t position) const {
	for (auto &filter : judged) {
		auto stats = FileColumnStatistics(file, *filter.ranges, position, filter.name, filter.type);
		if (stats && filter.filter.CheckStatistics(*stats) == FilterPropagateResult::FILTER_ALWAYS_FALSE) {
			return true;
		}
	}
	return false;
}

} // namespace duckdb
