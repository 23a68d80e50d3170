#pragma once

#include "duckdb/common/unique_ptr.hpp"

#include <cstdint>

namespace duckdb {

//! What TolvaneSessionCaches::TakeAll moved out; only the caches that made it read it.
struct TolvaneTakenCacheEntries {
	virtual ~TolvaneTakenCacheEntries() = default;
};

//! The caches an attachment keeps for its scans. The scan layer makes them; the session owns them, sets them aside
//! while its token changes hands, and drops a table from them.
class TolvaneSessionCaches {
public:
	virtual ~TolvaneSessionCaches() = default;

	//! Moves every entry out, leaving the caches empty.
	virtual unique_ptr<TolvaneTakenCacheEntries> TakeAll() = 0;
	//! Puts taken entries back where the caches hold none, unless a table was forgotten since the take.
	virtual void RestoreWhereAbsent(unique_ptr<TolvaneTakenCacheEntries> taken) = 0;
	virtual void ForgetTable(int64_t catalog_id, int64_t schema_id, int64_t table_id) = 0;
};

} // namespace duckdb
