#pragma once

#include "routing/remote/tolvane_default_schema.hpp"
#include "routing/remote/tolvane_remote_exec.hpp"
#include "routing/sql/tolvane_statement_text.hpp"

namespace duckdb {

class ClientContext;
class TolvaneCatalog;

//! Whether the service catalogs of a statement can be served by one statement, and in which context.
struct RoutingGroup {
	bool ok = false;
	//! When not ok: the refusal reason.
	string reason;
	optional_ptr<TolvaneCatalog> default_catalog;
	TolvaneDefaultSchema default_schema;
};

//! `target` is the catalog a write goes to; reads pass none. `text` is the statement to send.
RoutingGroup ResolveRoutingGroup(ClientContext &context, const RoutingSurvey &survey,
                                 optional_ptr<TolvaneCatalog> target, const TolvaneStatementText &text);
//! Every catalog of the statement once, the target first.
vector<TolvaneAliasMapping> AliasMappings(const RoutingSurvey &survey, optional_ptr<TolvaneCatalog> target);

//! Refuses a statement that must run on the service but cannot be sent there; `reason` completes the "but".
[[noreturn]] void Refuse(const string &reason);

} // namespace duckdb
