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

using PruneOp = TolvanePruneOp;
using ColumnStats = TolvaneFileList::ColumnStats;

//! What a filter says about one file: no row can match, some row may, or the filter's shape is not handled.
enum class PruneOutcome : uint8_t { EXCLUDED, POSSIBLE, UNDECIDED };

LogicalType DeclaredType(const string &name, const TolvaneColumnTypes &declared) {
	auto type = declared.find(name);
	return type == declared.end() ? LogicalType::SQLNULL : type->second;
}

bool IsFloating(const LogicalType &type) {
	return type.id() == LogicalTypeId::FLOAT || type.id() == LogicalTypeId::DOUBLE;
}

bool IsNaN(const Value &value) {
	return IsFloating(value.type()) && std::isnan(value.GetValue<double>());
}

// `ranges` are the files' minimums and maximums in the constant's type.
bool EvaluateAgainstStats(const ColumnStats &stats, idx_t file, const TolvaneTypedRanges &ranges,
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
	if (IsFloating(declared) && !(stats.HasContainsNan(file) && !stats.ContainsNan(file))) {
		return true;
	}
	if (IsNaN(constant) || !ranges.Known(file)) {
		return true;
	}
	return ranges.Possible(file, op, constant);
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

//! A data file under test: its place among the snapshot's files.
struct FileUnderTest {
	const TolvaneFileList &files;
	idx_t position;
};

// The statistics a comparison or IN list is judged by; null when the file must be kept (missing, all null).
optional_ptr<const ColumnStats> ComparableStats(const FileUnderTest &file, optional_ptr<const ColumnStats> stats) {
	return stats && stats->Present(file.position) && !TolvaneAllNull(file.files, *stats, file.position) ? stats
	                                                                                                    : nullptr;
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

	//! A column a filter names, as the pass judges it.
	struct FilterColumn {
		string name;
		LogicalType declared;
		//! Null when no file has statistics for it.
		optional_ptr<const ColumnStats> stats;
	};

	//! The column an expression references; null when it is none of the scan's columns.
	optional_ptr<const FilterColumn> ColumnOf(const Expression &expr) {
		// A filter has few parts: a walk over them costs less per file than resolving a name anew.
		for (auto &known : by_expression) {
			if (known.first == &expr) {
				return known.second.get();
			}
		}
		idx_t index;
		string name;
		unique_ptr<FilterColumn> column;
		if (TryGetColumnIndex(expr, index) && ResolveColumnName(index, info, name)) {
			auto declared_type = DeclaredType(name, declared);
			auto stats = typed.Files().Column(name);
			column = make_uniq<FilterColumn>(FilterColumn {std::move(name), std::move(declared_type), stats});
		}
		by_expression.emplace_back(&expr, std::move(column));
		return by_expression.back().second.get();
	}

	//! The files' ranges of the column in the type of the constant.
	const TolvaneTypedRanges &RangesOf(const Expression &constant, const FilterColumn &column) {
		for (auto &known : by_constant) {
			if (known.first == &constant) {
				return *known.second;
			}
		}
		by_constant.emplace_back(&constant, typed.RangesOf(column.name, ConstantOf(constant).type()));
		return *by_constant.back().second;
	}

private:
	const TolvaneColumnTypes &declared;
	const MultiFilePushdownInfo &info;
	TolvaneTypedStatistics &typed;
	vector<std::pair<const Expression *, shared_ptr<const TolvaneTypedRanges>>> by_constant;
	vector<std::pair<const Expression *, unique_ptr<FilterColumn>>> by_expression;
};

PruneOutcome EvalComparison(PruneOp op, const Expression &left, const Expression &right, const FileUnderTest &file,
                            PrunePass &pass) {
	idx_t index;
	const Expression *column_expr;
	const Expression *constant;
	if (TryGetColumnIndex(left, index) && IsConstant(right)) {
		column_expr = &left;
		constant = &right;
	} else if (IsConstant(left) && TryGetColumnIndex(right, index)) {
		column_expr = &right;
		constant = &left;
		op = Mirrored(op);
	} else {
		return PruneOutcome::UNDECIDED;
	}
	auto column = pass.ColumnOf(*column_expr);
	if (!column) {
		return PruneOutcome::UNDECIDED;
	}
	auto stats = ComparableStats(file, column->stats);
	if (!stats) {
		return PruneOutcome::POSSIBLE;
	}
	return Possible(EvaluateAgainstStats(*stats, file.position, pass.RangesOf(*constant, *column), column->declared, op,
	                                     ConstantOf(*constant)));
}

PruneOutcome EvalIn(const vector<unique_ptr<Expression>> &children, const FileUnderTest &file, PrunePass &pass) {
	auto column = pass.ColumnOf(*children[0]);
	if (!column) {
		return PruneOutcome::UNDECIDED;
	}
	auto stats = ComparableStats(file, column->stats);
	if (!stats) {
		return PruneOutcome::POSSIBLE;
	}
	auto &type = column->declared;
	for (idx_t i = 1; i < children.size(); i++) {
		if (!IsConstant(*children[i])) {
			return PruneOutcome::POSSIBLE;
		}
		auto &element = ConstantOf(*children[i]);
		if (!element.IsNull() && EvaluateAgainstStats(*stats, file.position, pass.RangesOf(*children[i], *column), type,
		                                              PruneOp::EQUAL, element)) {
			return PruneOutcome::POSSIBLE;
		}
	}
	return PruneOutcome::EXCLUDED;
}

PruneOutcome EvalIsNull(const Expression &child, bool is_not_null, const FileUnderTest &file, PrunePass &pass) {
	auto column = pass.ColumnOf(child);
	if (!column) {
		return PruneOutcome::UNDECIDED;
	}
	auto stats = column->stats;
	if (!stats || !stats->HasNullCount(file.position)) {
		return PruneOutcome::POSSIBLE;
	}
	auto null_count = stats->NullCount(file.position);
	if (is_not_null) {
		auto record_count = file.files.RecordCount(file.position);
		return Possible(!(record_count >= 1 && null_count == record_count));
	}
	return Possible(null_count != 0);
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
		FileUnderTest file {files.Files(), files.Position(i)};
		if (!files.HasColumnStats(i)) {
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

unique_ptr<BaseStatistics> FileColumnStatistics(const TolvaneFileList &files, optional_ptr<const ColumnStats> column,
                                                const TolvaneTypedRanges &ranges, idx_t position,
                                                const LogicalType &declared) {
	if (!TolvaneIsStatisticsType(declared) || !column || !column->Present(position) ||
	    TolvaneAllNull(files, *column, position) || !ranges.Known(position)) {
		return nullptr;
	}
	return TolvaneStatisticsWithRange(declared, ranges.Min(position), ranges.Max(position));
}

TolvaneTableFilterPruner::TolvaneTableFilterPruner(TolvaneTypedStatistics &typed, const vector<string> &names,
                                                   const vector<LogicalType> &types, const vector<column_t> &column_ids,
                                                   const TableFilterSet &filters)
    : files(typed.Files()) {
	for (auto &entry : filters.filters) {
		if (entry.first >= column_ids.size()) {
			continue;
		}
		auto id = column_ids[entry.first];
		if (IsVirtualColumn(id) || id >= names.size() || id >= types.size() || !TolvaneIsStatisticsType(types[id])) {
			continue;
		}
		judged.push_back({files.Column(names[id]), types[id], *entry.second, typed.RangesOf(names[id], types[id])});
	}
}

bool TolvaneTableFilterPruner::Excluded(idx_t position) const {
	for (auto &filter : judged) {
		auto stats = FileColumnStatistics(files, filter.column, *filter.ranges, position, filter.type);
		if (stats && filter.filter.CheckStatistics(*stats) == FilterPropagateResult::FILTER_ALWAYS_FALSE) {
			return true;
		}
	}
	return false;
}

} // namespace duckdb
