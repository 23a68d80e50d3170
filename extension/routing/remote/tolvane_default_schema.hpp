#pragma once

#include "duckdb/common/optional_idx.hpp"

namespace duckdb {

class ClientContext;
class TolvaneStatementText;
class TolvaneCatalog;

//! The schema the service resolves unqualified names in.
struct TolvaneDefaultSchema {
	//! Unset when none is sent.
	optional_idx schema_id;
	//! Why no schema lets the service resolve the text's unqualified names where they resolve here; the text must
	//! then not be sent. Empty otherwise.
	string no_default_schema_reason;
};

//! The schema under which the service resolves each unqualified table name of the text where this connection's
//! binder resolved it; none when the text has no such name.
TolvaneDefaultSchema TolvaneDefaultSchemaFor(ClientContext &context, TolvaneCatalog &catalog,
                                             const TolvaneStatementText &text);

} // namespace duckdb
