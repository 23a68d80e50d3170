#include "scan/tolvane_stats_pruning.hpp"

#include "scan/tolvane_typed_statistics.hpp"

#include "duckdb/common/multi_file/multi_file_list.hpp"
#include "duckdb/parallel/task_executor.hpp"
#include "duckdb/parallel/task_scheduler.hpp"
#include "duckdb/planner/expression/bound_columnref_expression.hpp"
#include "duckdb/planner/expression/bound_comparison_expression.hpp"
#include "duckdb/planner/expression/bound_conjunction_expression.hpp"
#include "duckdb/planner/expression/bound_constant_expression.hpp"
#include "duckdb/planner/expression/bound_function_expression.hpp"
#include "duckdb/planner/expression/bound_operator_expression.hpp"
#include "duckdb/planner/expression/bound_reference_expression.hpp"
#include "duckdb/planner/expression_iterator.hpp"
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

// Whether a comparison with the constant says nothing of any file of a column declared so.
bool SaysNothing(const LogicalType &declared, const Value &constant) {
	switch (declared.id()) {
	case LogicalTypeId::SQLNULL:
	case LogicalTypeId::BOOLEAN:
	case LogicalTypeId::BLOB:
	case LogicalTypeId::TIME_TZ:
		return true;
	default:
		return constant.IsNull() || IsNaN(constant);
	}
}

// `ranges` are the files' minimums and maximums in the constant's type.
bool EvaluateAgainstStats(const ColumnStats &stats, idx_t file, const TolvaneTypedRanges &ranges,
                          const LogicalType &declared, PruneOp op, const Value &constant) {
	if (SaysNothing(declared, constant)) {
		return true;
	}
	// Parquet orders NaN apart from the numbers, so min and max say nothing unless the file is known to hold none.
	if (IsFloating(declared) && !(stats.HasContainsNan(file) && !stats.ContainsNan(file))) {
		return true;
	}
	return !ranges.Known(file) || ranges.Possible(file, op, constant);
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

//! Data files under test: places [begin, end) of a selection of the snapshot's files, judged together so that what a
//! filter names is looked up once for them all.
struct FilesUnderTest {
	FilesUnderTest(const TolvaneFileSelection &selection, idx_t begin, idx_t end)
	    : files(selection.Files()), positions(selection.Positions()), begin(begin), end(end) {
	}

	idx_t Count() const {
		return end - begin;
	}
	//! The place among the snapshot's files of the k-th file under test.
	idx_t Position(idx_t k) const {
		return positions ? positions[begin + k] : begin + k;
	}
	const TolvaneFileList &Files() const {
		return files;
	}
	void PossibleEach(const TolvaneTypedRanges &ranges, PruneOp op, const Value &constant, uint8_t *possible) const {
		ranges.PossibleEach(positions, begin, Count(), op, constant, possible);
	}

private:
	const TolvaneFileList &files;
	//! Null when the selection is every file.
	const idx_t *positions;
	idx_t begin;
	idx_t end;
};

//! One outcome a file under test.
using PruneOutcomes = vector<PruneOutcome>;

void AllOutcomes(const FilesUnderTest &files, PruneOutcome outcome, PruneOutcomes &out) {
	out.assign(files.Count(), outcome);
}

// Whether the file's statistics of the column can judge a comparison or IN list (not missing, not all null).
bool Comparable(const TolvaneFileList &files, const ColumnStats &stats, idx_t position) {
	return stats.Present(position) && !TolvaneAllNull(files, stats, position);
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

	//! Room for one judgement of `count` files, reused by the comparisons of the pass.
	vector<uint8_t> &PossibleBuffer(idx_t count) {
		possible.resize(count);
		return possible;
	}

private:
	const TolvaneColumnTypes &declared;
	const MultiFilePushdownInfo &info;
	TolvaneTypedStatistics &typed;
	vector<uint8_t> possible;
	vector<std::pair<const Expression *, shared_ptr<const TolvaneTypedRanges>>> by_constant;
	vector<std::pair<const Expression *, unique_ptr<FilterColumn>>> by_expression;
};

void EvalComparison(PruneOp op, const Expression &left, const Expression &right, const FilesUnderTest &files,
                    PrunePass &pass, PruneOutcomes &out) {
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
		return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
	}
	auto column = pass.ColumnOf(*column_expr);
	if (!column) {
		return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
	}
	if (!column->stats) {
		return AllOutcomes(files, PruneOutcome::POSSIBLE, out);
	}
	auto &stats = *column->stats;
	auto &value = ConstantOf(*constant);
	if (SaysNothing(column->declared, value)) {
		return AllOutcomes(files, PruneOutcome::POSSIBLE, out);
	}
	auto &ranges = pass.RangesOf(*constant, *column);
	out.resize(files.Count());
	if (IsFloating(column->declared)) {
		// Whether a file holds NaN is stated file by file.
		for (idx_t k = 0; k < files.Count(); k++) {
			auto position = files.Position(k);
			out[k] = Comparable(files.Files(), stats, position)
			             ? Possible(EvaluateAgainstStats(stats, position, ranges, column->declared, op, value))
			             : PruneOutcome::POSSIBLE;
		}
		return;
	}
	auto &possible = pass.PossibleBuffer(files.Count());
	files.PossibleEach(ranges, op, value, possible.data());
	for (idx_t k = 0; k < files.Count(); k++) {
		out[k] = possible[k] || !Comparable(files.Files(), stats, files.Position(k)) ? PruneOutcome::POSSIBLE
		                                                                             : PruneOutcome::EXCLUDED;
	}
}

void EvalIn(const vector<unique_ptr<Expression>> &children, const FilesUnderTest &files, PrunePass &pass,
            PruneOutcomes &out) {
	auto column = pass.ColumnOf(*children[0]);
	if (!column) {
		return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
	}
	if (!column->stats) {
		return AllOutcomes(files, PruneOutcome::POSSIBLE, out);
	}
	auto &stats = *column->stats;
	auto &type = column->declared;
	out.resize(files.Count());
	for (idx_t k = 0; k < files.Count(); k++) {
		auto position = files.Position(k);
		if (!Comparable(files.Files(), stats, position)) {
			out[k] = PruneOutcome::POSSIBLE;
			continue;
		}
		out[k] = PruneOutcome::EXCLUDED;
		for (idx_t i = 1; i < children.size(); i++) {
			if (!IsConstant(*children[i])) {
				out[k] = PruneOutcome::POSSIBLE;
				break;
			}
			auto &element = ConstantOf(*children[i]);
			if (!element.IsNull() && EvaluateAgainstStats(stats, position, pass.RangesOf(*children[i], *column), type,
			                                              PruneOp::EQUAL, element)) {
				out[k] = PruneOutcome::POSSIBLE;
				break;
			}
		}
	}
}

void EvalIsNull(const Expression &child, bool is_not_null, const FilesUnderTest &files, PrunePass &pass,
                PruneOutcomes &out) {
	auto column = pass.ColumnOf(child);
	if (!column) {
		return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
	}
	auto stats = column->stats;
	out.resize(files.Count());
	for (idx_t k = 0; k < files.Count(); k++) {
		auto position = files.Position(k);
		if (!stats || !stats->HasNullCount(position)) {
			out[k] = PruneOutcome::POSSIBLE;
			continue;
		}
		auto null_count = stats->NullCount(position);
		if (is_not_null) {
			auto record_count = files.Files().RecordCount(position);
			out[k] = Possible(!(record_count >= 1 && null_count == record_count));
		} else {
			out[k] = Possible(null_count != 0);
		}
	}
}

void EvalSat(const Expression &expr, const FilesUnderTest &files, PrunePass &pass, PruneOutcomes &out);

void EvalConjunction(const BoundConjunctionExpression &conjunction, const FilesUnderTest &files, PrunePass &pass,
                     PruneOutcomes &out) {
	if (conjunction.children.empty()) {
		return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
	}
	bool is_and = conjunction.GetExpressionType() == ExpressionType::CONJUNCTION_AND;
	vector<idx_t> excluded(files.Count(), 0);
	vector<idx_t> undecided(files.Count(), 0);
	PruneOutcomes child_outcomes;
	for (auto &child : conjunction.children) {
		EvalSat(*child, files, pass, child_outcomes);
		for (idx_t k = 0; k < files.Count(); k++) {
			excluded[k] += child_outcomes[k] == PruneOutcome::EXCLUDED;
			undecided[k] += child_outcomes[k] == PruneOutcome::UNDECIDED;
		}
	}
	auto children = conjunction.children.size();
	out.resize(files.Count());
	for (idx_t k = 0; k < files.Count(); k++) {
		if (is_and ? excluded[k] > 0 : excluded[k] == children) {
			out[k] = PruneOutcome::EXCLUDED;
		} else {
			out[k] = undecided[k] == children ? PruneOutcome::UNDECIDED : PruneOutcome::POSSIBLE;
		}
	}
}

void EvalSat(const Expression &expr, const FilesUnderTest &files, PrunePass &pass, PruneOutcomes &out) {
	auto type = expr.GetExpressionType();
	PruneOp op;
	switch (expr.GetExpressionClass()) {
	case ExpressionClass::BOUND_CONJUNCTION:
		return EvalConjunction(expr.Cast<BoundConjunctionExpression>(), files, pass, out);
	case ExpressionClass::BOUND_OPERATOR: {
		auto &children = expr.Cast<BoundOperatorExpression>().children;
		if ((type == ExpressionType::OPERATOR_IS_NULL || type == ExpressionType::OPERATOR_IS_NOT_NULL) &&
		    !children.empty()) {
			return EvalIsNull(*children[0], type == ExpressionType::OPERATOR_IS_NOT_NULL, files, pass, out);
		}
		if (type == ExpressionType::COMPARE_IN && children.size() >= 2) {
			return EvalIn(children, files, pass, out);
		}
		return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
	}
	case ExpressionClass::BOUND_COMPARISON: {
		auto &comparison = expr.Cast<BoundComparisonExpression>();
		if (!TryGetPruneOp(type, op)) {
			return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
		}
		return EvalComparison(op, *comparison.left, *comparison.right, files, pass, out);
	}
	case ExpressionClass::BOUND_FUNCTION: {
		auto &children = expr.Cast<BoundFunctionExpression>().children;
		if (!TryGetPruneOp(type, op) || children.size() != 2) {
			return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
		}
		return EvalComparison(op, *children[0], *children[1], files, pass, out);
	}
	default:
		return AllOutcomes(files, PruneOutcome::UNDECIDED, out);
	}
}

//! Fewer files than this are judged on one thread: handing them to another costs more than judging them.
constexpr idx_t MINIMUM_KEEP_RANGE = 2048;

//! One range of a judgement split over the statement's threads.
class KeepRangeTask : public BaseExecutorTask {
public:
	KeepRangeTask(TaskExecutor &executor, const TolvaneKeepRange &keep, idx_t begin, idx_t end, vector<idx_t> &kept)
	    : BaseExecutorTask(executor), keep(keep), begin(begin), end(end), kept(kept) {
	}

	void ExecuteTask() override {
		keep(begin, end, kept);
	}
	string TaskType() const override {
		return "TolvaneKeepRangeTask";
	}

private:
	const TolvaneKeepRange &keep;
	idx_t begin;
	idx_t end;
	vector<idx_t> &kept;
};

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

vector<idx_t> TolvaneKeptInRanges(ClientContext &context, idx_t count, const TolvaneKeepRange &keep) {
	auto threads = NumericCast<idx_t>(TaskScheduler::GetScheduler(context).NumberOfThreads());
	// A few ranges a thread, so that a thread the machine gives less time does not hold up the rest.
	auto range_size = MaxValue<idx_t>(MINIMUM_KEEP_RANGE, (count + threads * 4 - 1) / (threads * 4));
	vector<idx_t> kept;
	if (threads < 2 || count <= range_size) {
		keep(0, count, kept);
		return kept;
	}
	vector<vector<idx_t>> kept_by_range((count + range_size - 1) / range_size);
	TaskExecutor executor(context);
	for (idx_t range = 0; range < kept_by_range.size(); range++) {
		auto begin = range * range_size;
		executor.ScheduleTask(
		    make_uniq<KeepRangeTask>(executor, keep, begin, MinValue(begin + range_size, count), kept_by_range[range]));
	}
	executor.WorkOnTasks();
	idx_t total = 0;
	for (auto &part : kept_by_range) {
		total += part.size();
	}
	kept.reserve(total);
	for (auto &part : kept_by_range) {
		kept.insert(kept.end(), part.begin(), part.end());
	}
	return kept;
}

namespace {

void AppendSized(const string &text, string &key) {
	key += std::to_string(text.size());
	key += ':';
	key += text;
}

// What judging the expression depends on: each part's kind and type, each column by its name and the type it is
// compared in, each constant with its type. No binding number of the statement enters (a column reference without
// a name at most makes the key differ), so that the same filter in a later statement finds the same key.
void AppendPruneKey(const Expression &expr, const MultiFilePushdownInfo &info, const TolvaneColumnTypes &declared,
                    string &key) {
	AppendSized(ExpressionTypeToString(expr.GetExpressionType()), key);
	AppendSized(expr.return_type.ToString(), key);
	idx_t index;
	string name;
	if (TryGetColumnIndex(expr, index)) {
		if (ResolveColumnName(index, info, name)) {
			AppendSized(name, key);
			AppendSized(DeclaredType(name, declared).ToString(), key);
		} else {
			key += '?';
		}
	} else if (IsConstant(expr)) {
		auto &value = ConstantOf(expr);
		key += value.IsNull() ? 'N' : 'V';
		AppendSized(value.ToString(), key);
	}
	key += '(';
	ExpressionIterator::EnumerateChildren(expr,
	                                      [&](const Expression &child) { AppendPruneKey(child, info, declared, key); });
	key += ')';
}

// The filters as one pass judges them; their texts keep what the parts leave out (function names, flags).
string PruneKeyOf(const vector<unique_ptr<Expression>> &filters, const MultiFilePushdownInfo &info,
                  const TolvaneColumnTypes &declared) {
	string key;
	for (auto &filter : filters) {
		AppendSized(filter->ToString(), key);
		AppendPruneKey(*filter, info, declared, key);
	}
	return key;
}

vector<idx_t> FilesPassingFiltersOnce(ClientContext &context, const TolvaneFileSelection &files,
                                      TolvaneTypedStatistics &typed, const TolvaneColumnTypes &declared,
                                      const MultiFilePushdownInfo &info, const vector<unique_ptr<Expression>> &filters,
                                      string &description) {
	// The first file with statistics tells which filters are judged; judging it also reads, once and before the
	// ranges are judged at once, the files' bounds in the types the filters compare.
	PrunePass first_pass(typed, declared, info);
	PruneOutcomes outcomes;
	for (idx_t i = 0; i < files.size(); i++) {
		if (!files.HasColumnStats(i)) {
			continue;
		}
		vector<string> handled;
		for (auto &filter : filters) {
			EvalSat(*filter, FilesUnderTest {files, i, i + 1}, first_pass, outcomes);
			if (outcomes[0] != PruneOutcome::UNDECIDED) {
				handled.push_back(filter->ToString());
			}
		}
		description = StringUtil::Join(handled, " AND ");
		break;
	}
	return TolvaneKeptInRanges(context, files.size(), [&](idx_t begin, idx_t end, vector<idx_t> &kept) {
		PrunePass pass(typed, declared, info);
		FilesUnderTest range {files, begin, end};
		vector<uint8_t> excluded(range.Count(), 0);
		PruneOutcomes filter_outcomes;
		for (auto &filter : filters) {
			EvalSat(*filter, range, pass, filter_outcomes);
			for (idx_t k = 0; k < range.Count(); k++) {
				excluded[k] |= filter_outcomes[k] == PruneOutcome::EXCLUDED;
			}
		}
		for (idx_t k = 0; k < range.Count(); k++) {
			// A file without statistics is kept unjudged.
			if (!excluded[k] || !range.Files().HasColumnStats(range.Position(k))) {
				kept.push_back(begin + k);
			}
		}
	});
}

} // namespace

vector<idx_t> TolvaneFilesPassingFilters(ClientContext &context, const TolvaneFileSelection &files,
                                         TolvaneTypedStatistics &typed, const TolvaneColumnTypes &declared,
                                         const MultiFilePushdownInfo &info,
                                         const vector<unique_ptr<Expression>> &filters, string &description) {
	if (!files.IsAllOf(typed.SharedFiles())) {
		return FilesPassingFiltersOnce(context, files, typed, declared, info, filters, description);
	}
	// A warm statement repeats a filter over the snapshot's files, which a manifest may list a million of: the pass
	// is kept with the snapshot's statistics.
	auto key = PruneKeyOf(filters, info, declared);
	auto known = typed.KeptFilesOf(key);
	if (!known) {
		auto pass = make_shared_ptr<TolvaneTypedStatistics::KeptFiles>();
		pass->kept = FilesPassingFiltersOnce(context, files, typed, declared, info, filters, pass->description);
		typed.RememberKeptFiles(key, pass);
		known = std::move(pass);
	}
	description = known->description;
	return known->kept;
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
