#pragma once

#include "client/secrets/tolvane_attach_credential.hpp"

#include "duckdb/common/string.hpp"

namespace duckdb {

class ExtensionLoader;
class KeyValueSecret;

//! What a stored secret of type tolvane says.
struct TolvaneSecretFields {
	static constexpr int32_t DEFAULT_TIMEOUT_MS = 300000;

	string endpoint;
	SecureBuffer token;
	SecureBuffer cache_key;
	//! Creation stamp in microseconds since the Unix epoch; 0 for a secret stored without one.
	int64_t created_at_us = 0;
	int32_t timeout_ms = DEFAULT_TIMEOUT_MS;
	string ca_bundle;
	bool insecure = false;
	bool insecure_accept_risk = false;
};

//! The secret type tolvane and its CREATE SECRET function.
void RegisterTolvaneSecretType(ExtensionLoader &loader);
//! Reads a stored secret; refuses one without endpoint or token, or whose time-out is not a positive whole number.
TolvaneSecretFields ReadTolvaneSecretFields(const KeyValueSecret &secret);
//! The secret's endpoint, or empty when it has none; never raises.
string TolvaneSecretEndpoint(const KeyValueSecret &secret);
//! The decimal integer at the start of `text` (white space and a sign may lead, anything after the digits is
//! ignored); false when there is no digit or the number does not fit 64 bits.
bool TolvaneParseLeadingInteger(const string &text, int64_t &value);

} // namespace duckdb
