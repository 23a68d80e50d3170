#pragma once

// What a failed request that changes something on the service says: that nothing was applied, when the answer proves
// it, or that its outcome is unknown, with what to check.

#include "client/http/tolvane_http.hpp"

#include "duckdb/common/common.hpp"

#include <functional>

namespace duckdb {

//! A request that changes something on the service, as its failures name it.
struct TolvaneChange {
	//! Whose outcome a message names: "Tolvane POST /federation/...: the outcome of this change".
	string subject;
	//! What follows the reason: "; the service may have applied it. Check ... before running the statement again."
	string consequence;
};

//! Whether the answer proves that the service did not apply the change: a refusal it states before acting (a client
//! error other than a time-out), or a 429 or 503 that names when to come back.
bool TolvaneAnswerProvesNothingApplied(const tolvane_http::Response &response);
//! "<subject> is unknown (<reason>)<consequence>".
string TolvaneOutcomeUnknownMessage(const TolvaneChange &change, const string &reason);
//! Whether an error's text says that its change may or may not have been applied.
bool TolvaneSaysOutcomeUnknown(const string &message);
//! The reason in a message that says an outcome is unknown (what stands in the parentheses after "is unknown");
//! empty when it says no such thing.
string TolvaneOutcomeUnknownReason(const string &message);
//! The IOException of a change that may or may not have been applied.
[[noreturn]] void TolvaneThrowOutcomeUnknown(const TolvaneChange &change, const string &reason);
//! Raises the failure of a change answered otherwise than expected: its plain error when the answer proves that
//! nothing was applied (or nothing was sent), else the unknown outcome.
[[noreturn]] void TolvaneThrowChangeFailure(const string &what, const tolvane_http::Response &response,
                                            const TolvaneChange &change, const string &context = string());
//! The interrupt of a change after its request went out: the engine's interrupt error, saying the outcome is unknown.
[[noreturn]] void TolvaneThrowInterruptedChange(const TolvaneChange &change);
//! Reads the answer of a change that carries the expected status with `read`; an answer that cannot be read, or
//! another status, raises as TolvaneThrowChangeFailure does.
void TolvaneReadChangeAnswer(const string &what, const tolvane_http::Response &response, long expected_status,
                             const TolvaneChange &change, const std::function<void()> &read);

} // namespace duckdb
