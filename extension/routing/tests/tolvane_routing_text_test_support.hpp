#pragma once

#include "duckdb/main/connection.hpp"
#include "duckdb/main/database.hpp"

#include <gtest/gtest.h>

#include <string>

namespace duckdb {

//! An in-memory engine whose SQL makes values of any type for the text tools' tests.
class RoutingTextTest : public ::testing::Test {
protected:
	RoutingTextTest() : db(nullptr), con(db) {
	}

	//! The value of one SQL expression, such as "DATE '2024-01-31'" or "MAP {1: 2}".
	Value ValueOf(const std::string &expression) {
		auto result = con.Query("SELECT " + expression);
		if (result->HasError()) {
			ADD_FAILURE() << expression << ": " << result->GetError();
			return Value();
		}
		return result->GetValue(0, 0);
	}

	vector<Value> ValuesOf(const vector<std::string> &expressions) {
		vector<Value> values;
		for (auto &expression : expressions) {
			values.push_back(ValueOf(expression));
		}
		return values;
	}

	DuckDB db;
	Connection con;
};

} // namespace duckdb
