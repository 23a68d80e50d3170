/*
 * Checks the text of a view definition as it is sent to the service, where references must not
 * name the catalog under its local attached name. Each case parses a statement, has the qualifier
 * "k" removed, and compares the result with the expected statement.
 */
#include "catalog/tolvane_view_definition.hpp"

#include "duckdb/parser/parsed_data/create_view_info.hpp"
#include "duckdb/parser/statement/select_statement.hpp"

#include <gtest/gtest.h>

namespace duckdb {
namespace {

struct DefinitionCase {
	std::string sql;
	std::string sent;
};

void PrintTo(const DefinitionCase &test_case, std::ostream *out) {
	*out << test_case.sql;
}

//! The definition as the engine renders it, for the expected texts.
std::string Rendered(const std::string &sql) {
	// Expected texts go through the same parser and printer as the tested ones, so spacing,
	// brackets and keyword case cannot cause a mismatch.
	return CreateViewInfo::ParseSelect(sql)->ToString();
}

class ViewDefinitionTest : public ::testing::TestWithParam<DefinitionCase> {};

TEST_P(ViewDefinitionTest, NamesTheAttachedCatalogNowhere) {
	auto &test_case = GetParam();
	EXPECT_EQ(TolvaneViewDefinitionText(*CreateViewInfo::ParseSelect(test_case.sql), "k"), Rendered(test_case.sent));
}

// The catalog name matches regardless of case, and it is removed in joins, nested subqueries,
// CTEs, unions and column references: k.main.t.id becomes main.t.id. Other catalogs such as memory
// and lake keep their qualifier, and a string literal that merely looks like a reference stays as
// it is.
INSTANTIATE_TEST_SUITE_P(
    Definitions, ViewDefinitionTest,
    ::testing::Values(DefinitionCase {"SELECT id FROM k.main.t", "SELECT id FROM main.t"},
                      DefinitionCase {"SELECT id FROM K.main.t", "SELECT id FROM main.t"},
                      DefinitionCase {"SELECT a.id FROM k.main.t a JOIN memory.main.u b USING (id)",
                                      "SELECT a.id FROM main.t a JOIN memory.main.u b USING (id)"},
                      DefinitionCase {"SELECT id FROM t WHERE id IN (SELECT id FROM k.main.u WHERE EXISTS "
                                      "(SELECT 1 FROM k.main.v))",
                                      "SELECT id FROM t WHERE id IN (SELECT id FROM main.u WHERE EXISTS "
                                      "(SELECT 1 FROM main.v))"},
                      DefinitionCase {"WITH c AS (SELECT id FROM k.main.t) SELECT * FROM c, (SELECT 1 FROM k.s.u) x",
                                      "WITH c AS (SELECT id FROM main.t) SELECT * FROM c, (SELECT 1 FROM s.u) x"},
                      DefinitionCase {"SELECT k.main.t.id, t.id FROM k.main.t", "SELECT main.t.id, t.id FROM main.t"},
                      DefinitionCase {"SELECT id FROM k.main.t UNION ALL SELECT id FROM lake.main.t",
                                      "SELECT id FROM main.t UNION ALL SELECT id FROM lake.main.t"},
                      DefinitionCase {"SELECT 'k.main.t' AS text", "SELECT 'k.main.t' AS text"}));

} // namespace
} // namespace duckdb
