#include "client/http/tolvane_request_check.hpp"

#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/main/client_context.hpp"

namespace duckdb {

bool TolvaneExternalAccessAllowed(ClientContext &context) {
	Value external_access;
	return !context.TryGetCurrentSetting("enable_external_access", external_access) || external_access.IsNull() ||
	       BooleanValue::Get(external_access);
}

void TolvaneRequireSendableRequest(const string &url, const tolvane_http::Header &headers) {
	TolvaneRequireNoControlCharacter(url, "Tolvane refusing to send a request: its URL");
	// The names are the client's own; the values come from secrets and from the service's answers.
	for (auto &header : headers) {
		TolvaneRequireNoControlCharacter(header.second,
		                                 "Tolvane refusing to send a request: its " + header.first + " header");
	}
}

} // namespace duckdb
