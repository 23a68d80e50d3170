/*
 * Visits the expressions, table references and common table expression names of a parsed statement
 * through callbacks. Statement picks out the parts that a supported kind of statement holds and
 * passes them to small helpers. Query nodes and table references go through the engine's own
 * iterators, whose expressions come back to Expression; a subquery found there opens a query node
 * again, so the recursion follows the nesting of the statement. The callbacks receive mutable
 * references into the tree.
 */
#include "routing/sql/tolvane_statement_walk.hpp"

#include "duckdb/parser/expression/subquery_expression.hpp"
#include "duckdb/parser/parsed_data/create_table_info.hpp"
#include "duckdb/parser/parsed_expression_iterator.hpp"
#include "duckdb/parser/statement/create_statement.hpp"
#include "duckdb/parser/statement/delete_statement.hpp"
#include "duckdb/parser/statement/insert_statement.hpp"
#include "duckdb/parser/statement/merge_into_statement.hpp"
#include "duckdb/parser/statement/select_statement.hpp"
#include "duckdb/parser/statement/update_statement.hpp"

namespace duckdb {

namespace {

class StatementWalker {
public:
	StatementWalker(const std::function<void(ParsedExpression &)> &on_expression,
	                const std::function<void(TableRef &)> &on_ref,
	                const std::function<void(const string &)> &on_cte_name)
	    : on_expression(on_expression), on_ref(on_ref), on_cte_name(on_cte_name) {
	}

	bool Statement(SQLStatement &statement) {
		switch (statement.type) {
		case StatementType::SELECT_STATEMENT:
			Node(*statement.Cast<SelectStatement>().node);
			return true;
		case StatementType::INSERT_STATEMENT: {
			auto &insert = statement.Cast<InsertStatement>();
			// A VALUES list is held as a select statement too; the pointer is null for INSERT ...
			// DEFAULT VALUES.
			if (insert.select_statement) {
				Node(*insert.select_statement->node);
			}
			Ctes(insert.cte_map);
			Expressions(insert.returning_list);
			return true;
		}
		case StatementType::UPDATE_STATEMENT: {
			auto &update = statement.Cast<UpdateStatement>();
			Ctes(update.cte_map);
			Ref(update.table);
			Ref(update.from_table);
			// The WHERE of an UPDATE is kept in its set_info, so UPDATE t SET a = 1 WHERE b = 2
			// reports b = 2 and its parts before the new value 1.
			SetInfo(update.set_info);
			Expressions(update.returning_list);
			return true;
		}
		case StatementType::DELETE_STATEMENT: {
			auto &del = statement.Cast<DeleteStatement>();
			Ctes(del.cte_map);
			Ref(del.table);
			for (auto &ref : del.using_clauses) {
				Ref(ref);
			}
			Expression(del.condition);
			Expressions(del.returning_list);
			return true;
		}
		case StatementType::MERGE_INTO_STATEMENT: {
			auto &merge = statement.Cast<MergeIntoStatement>();
			Ctes(merge.cte_map);
			Ref(merge.target);
			Ref(merge.source);
			Expression(merge.join_condition);
			for (auto &entry : merge.actions) {
				for (auto &action : entry.second) {
					Expression(action->condition);
					// An action such as WHEN MATCHED THEN DELETE has no update_info, which SetInfo
					// passes over.
					SetInfo(action->update_info);
					Expressions(action->expressions);
				}
			}
			Expressions(merge.returning_list);
			return true;
		}
		case StatementType::CREATE_STATEMENT: {
			auto &info = *statement.Cast<CreateStatement>().info;
			// The type is tested before the cast, since CREATE VIEW and other kinds carry a
			// different info class. A plain CREATE TABLE has no query and gives true with nothing
			// visited.
			if (info.type != CatalogType::TABLE_ENTRY) {
				return false;
			}
			if (info.Cast<CreateTableInfo>().query) {
				Node(*info.Cast<CreateTableInfo>().query->node);
			}
			return true;
		}
		default:
			return false;
		}
	}

private:
	// These are references to the caller's callbacks, not copies, so a walker must not outlive
	// them; TolvaneWalkStatement makes and uses one within a single expression.
	const std::function<void(ParsedExpression &)> &on_expression;
	const std::function<void(TableRef &)> &on_ref;
	const std::function<void(const string &)> &on_cte_name;

	void CteNames(CommonTableExpressionMap &ctes) {
		if (on_cte_name) {
			for (auto &entry : ctes.map) {
				on_cte_name(entry.first);
			}
		}
	}

	// A statement's own common table expressions; those of a query node are walked with it.
	void Ctes(CommonTableExpressionMap &ctes) {
		CteNames(ctes);
		for (auto &entry : ctes.map) {
			Node(*entry.second->query->node);
		}
	}

	void Node(QueryNode &node) {
		CteNames(node.cte_map);
		ParsedExpressionIterator::EnumerateQueryNodeChildren(
		    node, [&](unique_ptr<ParsedExpression> &child) { Expression(child); }, on_ref);
	}

	void Ref(unique_ptr<TableRef> &ref) {
		if (ref) {
			ParsedExpressionIterator::EnumerateTableRefChildren(
			    *ref, [&](unique_ptr<ParsedExpression> &child) { Expression(child); }, on_ref);
		}
	}

	void SetInfo(unique_ptr<UpdateSetInfo> &info) {
		if (info) {
			Expression(info->condition);
			Expressions(info->expressions);
		}
	}

	void Expressions(vector<unique_ptr<ParsedExpression>> &expressions) {
		for (auto &expression : expressions) {
			Expression(expression);
		}
	}

	void Expression(unique_ptr<ParsedExpression> &expression) {
		// Optional parts, such as the condition of a DELETE without WHERE, arrive here as null.
		if (!expression) {
			return;
		}
		on_expression(*expression);
		// EnumerateChildren yields only the operand outside a subquery, such as x in x IN (SELECT
		// ...), so the query node has to be entered here.
		if (expression->GetExpressionClass() == ExpressionClass::SUBQUERY) {
			Node(*expression->Cast<SubqueryExpression>().subquery->node);
		}
		ParsedExpressionIterator::EnumerateChildren(*expression,
		                                            [&](unique_ptr<ParsedExpression> &child) { Expression(child); });
	}
};

} // namespace

bool TolvaneWalkStatement(SQLStatement &statement, const std::function<void(ParsedExpression &)> &on_expression,
                          const std::function<void(TableRef &)> &on_ref,
                          const std::function<void(const string &)> &on_cte_name) {
	return StatementWalker(on_expression, on_ref, on_cte_name).Statement(statement);
}

} // namespace duckdb
