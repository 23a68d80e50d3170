#pragma once

#include "routing/remote/tolvane_service_settings.hpp"
#include "routing/sql/tolvane_statement_text.hpp"

#include "duckdb/common/case_insensitive_map.hpp"
#include "duckdb/common/mutex.hpp"
#include "duckdb/common/optional_ptr.hpp"
#include "duckdb/common/types/value.hpp"
#include "duckdb/main/client_context_state.hpp"

namespace duckdb {

class ClientContext;
class DBConfig;
class TolvaneCatalog;

//! A service table scanned by a statement.
struct TolvaneRemoteTableRef {
	optional_ptr<TolvaneCatalog> catalog;
	int64_t catalog_id = 0;
	int64_t schema_id = 0;
	int64_t table_id = 0;
	string name;
};

//! What a statement's bound plan reads and calls.
struct RoutingSurvey {
	bool stored = false;
	bool reads_other_relations = false;
	//! The first relation read that the service does not have, by name ("memory"."main"."loc", read_csv());
	//! empty when none is.
	string other_relation;
	bool calls_tolvane_function = false;
	bool has_parameters = false;
	//! The first function called that answers about the session it runs in; empty when none is.
	string session_function;
	//! The first function called that draws from the connection's random generator; empty when none is.
	string random_function;
	//! What the bound plan's expressions are evaluated under, before constants were folded.
	TolvaneSettingReach setting_reach;
	vector<optional_ptr<TolvaneCatalog>> catalogs;
	vector<TolvaneRemoteTableRef> tables;
	//! Some scan also reads rows the transaction holds until its COMMIT, which only this client has.
	bool reads_held_rows = false;

	void Reset();
};

//! Facts about the statement being run, handed between the extension's hooks on one connection.
class TolvaneClientState : public ClientContextState {
public:
	static constexpr const char *KEY = "tolvane_client_state";

	void QueryBegin(ClientContext &context) override;
	void QueryEnd(ClientContext &context, optional_ptr<ErrorData> error) override;
	//! Asks for a re-plan of a prepared statement whose routing no longer fits (a remote query planned without the
	//! statement's text, a local INSERT into or local scan of a catalog that must now execute on the service), and
	//! reports the run.
	RebindQueryInfo OnExecutePrepared(ClientContext &context, PreparedStatementCallbackInfo &info,
	                                  RebindQueryInfo current_rebind) override;
	//! Reports a run of SQL EXECUTE, whose prepared plan's scans were bound when it was prepared; asks for a
	//! re-plan like a run of a prepared handle, and has a prepared write that the service runs planned again with
	//! the EXECUTE's values, under the text it was prepared with.
	RebindQueryInfo OnRebindPreparedStatement(ClientContext &context, BindPreparedStatementCallbackInfo &info,
	                                          RebindQueryInfo current_rebind) override;

	mutex lock;
	string statement_text;
	RoutingSurvey bind_survey;
	RoutingSurvey dml_survey;
	case_insensitive_map_t<Value> bound_parameters;
	//! statement_text read once, on the first check that asks for it; null until then.
	shared_ptr<const TolvaneStatementText> statement_reading;
	//! The text of each SQL PREPARE of an UPDATE, DELETE or MERGE INTO: when the engine kept no plan for it, its
	//! EXECUTE plans it under the EXECUTE's own text, which names no statement the service could run.
	vector<std::pair<weak_ptr<PreparedStatementData>, string>> prepared_write_texts;
	//! The state was created after the current statement began, so statement_text is not its text.
	bool text_unavailable = false;
	//! The snapshots of the tables the current statement names were asked for together.
	bool statement_snapshots_asked = false;
};

//! Gives the connection its client state, with the statement reads and bound views the layers below note into,
//! unless it has them.
void TolvaneRegisterClientState(ClientContext &context);
string TolvaneCurrentStatementText(ClientContext &context);
//! The current statement's text, without its terminator, read once for every check of the statement.
shared_ptr<const TolvaneStatementText> TolvaneCurrentStatementReading(ClientContext &context);
//! The reading of the text without its terminator: the current statement's when the text is its text, else its own.
shared_ptr<const TolvaneStatementText> TolvaneStatementReadingOf(ClientContext &context, const string &text);
case_insensitive_map_t<Value> TolvaneBoundParameters(ClientContext &context);
//! The connection's client state, created when missing; a state created here has not seen the statement begin.
shared_ptr<TolvaneClientState> TolvaneClientStateCreatingIfMissing(ClientContext &context);
//! The connection's client state, or null; never creates it.
shared_ptr<TolvaneClientState> TolvaneExistingClientState(ClientContext &context);

//! The optimizer, planner and connection hooks that route statements to the service.
void TolvaneRegisterRemoteExecution(DBConfig &config);

} // namespace duckdb
