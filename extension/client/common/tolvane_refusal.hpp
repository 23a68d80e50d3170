#pragma once

#include "duckdb/common/exception/binder_exception.hpp"

namespace duckdb {

//! A statement refused before anything of it reached the service. It is raised as a binder error because the engine
//! keeps a transaction open after one: the transaction's earlier work must survive a statement that did nothing.
class TolvaneRefusal : public BinderException {
public:
	explicit TolvaneRefusal(const string &msg) : BinderException(msg) {
	}

	template <typename... ARGS>
	explicit TolvaneRefusal(const string &msg, ARGS &&...params)
	    : BinderException(ConstructMessage(msg, std::forward<ARGS>(params)...)) {
	}
};

} // namespace duckdb
