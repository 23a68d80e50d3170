/*
 * Checks and stores what a CREATE SECRET statement of type tolvane gives, and reads a stored
 * secret back for ATTACH. Registration hands DuckDB one creation function, which validates the
 * options, copies the accepted ones into a key-value map and adds a creation stamp; the reader
 * later turns that map into typed fields. Both directions use the same time-out check and the same
 * process-wide stamp counter, which creation advances and reading can raise. An option or entry
 * that is NULL counts as absent on both sides, and refusals are thrown as InvalidInputException.
 */
#include "client/secrets/tolvane_secret.hpp"

#include "client/secrets/tolvane_endpoint.hpp"
#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"
#include "duckdb/main/extension/extension_loader.hpp"
#include "duckdb/main/secret/secret.hpp"

#include <cctype>
#include <chrono>
#include <climits>

namespace duckdb {

namespace {

constexpr const char *SECRET_TYPE = "tolvane";
constexpr const char *CONFIG_PROVIDER = "config";
constexpr const char *CREATE_PREFIX = "CREATE SECRET (TYPE tolvane): ";
// Compared with a count of code points, not bytes, so a key of 32 two-byte letters is long enough.
constexpr idx_t kMinCacheKeyCharacters = 32;
// Accepted but not stored: giving one only raises a warning. They have to stand in
// SECRET_PARAMETERS as well, or RefuseUnknownFields would refuse them.
const char *const kV2ForwardCompatFields[] = {"login_flow", "refresh_token"};

struct SecretParameter {
	const char *name;
	LogicalTypeId type;
};

// Both the registration and RefuseUnknownFields read this table, so the two cannot disagree. A
// name added here is accepted at once, but its value is dropped until
// CreateTolvaneSecretFromConfig copies it into the map. The time-out is declared as text so that
// its digits-only check sees the characters themselves.
const SecretParameter SECRET_PARAMETERS[] = {
    {"endpoint", LogicalTypeId::VARCHAR},   {"token", LogicalTypeId::VARCHAR},
    {"timeout_ms", LogicalTypeId::VARCHAR}, {"ca_bundle", LogicalTypeId::VARCHAR},
    {"insecure", LogicalTypeId::BOOLEAN},   {"insecure_accept_risk", LogicalTypeId::BOOLEAN},
    {"login_flow", LogicalTypeId::VARCHAR}, {"refresh_token", LogicalTypeId::VARCHAR},
    {"cache_key", LogicalTypeId::VARCHAR},
};

//! Creation stamps, strictly increasing in the process and never behind the wall clock, so that a re-created secret
//! is recognised as newer by every attachment that holds the old one.
struct ProcessCreationStamps {
	static atomic<int64_t> stamps;

	// Takes the clock when it is ahead of the last stamp, and otherwise the last stamp plus one.
	// After a stamp of 1000, a clock at 1500 gives 1500 and a clock at 900 gives 1001, so a clock
	// set back, or two calls within one microsecond, still yields increasing values.
	static int64_t Next() {
		auto now =
		    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
		        .count();
		auto current = stamps.load();
		int64_t candidate;
		// A failed exchange reloads `current` with what another thread stored, so the candidate
		// must be computed again on each round; a stale one could repeat or undercut a stamp
		// already handed out.
		do {
			candidate = current < now ? now : current + 1;
		} while (!stamps.compare_exchange_weak(current, candidate));
		return candidate;
	}

	static void RaiseTo(int64_t stamp) {
		auto current = stamps.load();
		// Ends without a write once the counter is at or past `stamp`, including when another
		// thread raised it meanwhile, so the counter never goes down.
		while (current < stamp && !stamps.compare_exchange_weak(current, stamp)) {
		}
	}
};

atomic<int64_t> ProcessCreationStamps::stamps {0};

// The returned pointer refers into `input.options`, so it must not outlive the input or a change
// to that map.
optional_ptr<const Value> GivenOption(const CreateSecretInput &input, const string &name) {
	auto entry = input.options.find(name);
	if (entry == input.options.end() || entry->second.IsNull()) {
		return nullptr;
	}
	return &entry->second;
}

bool GivenFlag(const CreateSecretInput &input, const string &name) {
	auto value = GivenOption(input, name);
	return value && value->GetValue<bool>();
}

// The control-character check comes first because the refusals after it may repeat the endpoint in
// their message.
void CheckEndpoint(const string &endpoint, bool insecure, bool insecure_accept_risk) {
	TolvaneRequireNoControlCharacter(endpoint, string(CREATE_PREFIX) + "ENDPOINT");
	auto lowered = StringUtil::Lower(endpoint);
	if (!StringUtil::StartsWith(lowered, "https://") &&
	    !(insecure && insecure_accept_risk && StringUtil::StartsWith(lowered, "http://"))) {
		throw InvalidInputException(
		    "%sENDPOINT must use https:// (got: \"%s\"). Plaintext HTTP is only allowed with INSECURE=true AND "
		    "INSECURE_ACCEPT_RISK=true (dev/test against a local backend).",
		    CREATE_PREFIX, TolvaneEndpointForMessage(endpoint));
	}
	// The result is not used here; the reader hands the endpoint on as text.
	TolvaneParseEndpoint(endpoint, CREATE_PREFIX);
}

// A whole number of milliseconds from 1 to the 32-bit limit, digits only: "1e3" or "1500ms" would otherwise be
// read as 1 or 1500 without a word.
bool ParsePositiveMilliseconds(const string &text, int32_t &value) {
	// Ten digits are enough for the largest accepted value, 2147483647, and keep the sum below far
	// inside 64 bits. Leading zeros count towards the ten. `value` is written only on success.
	if (text.empty() || text.size() > 10) {
		return false;
	}
	int64_t parsed = 0;
	for (auto c : text) {
		if (c < '0' || c > '9') {
			return false;
		}
		parsed = parsed * 10 + (c - '0');
	}
	if (parsed < 1 || parsed > NumericLimits<int32_t>::Maximum()) {
		return false;
	}
	value = static_cast<int32_t>(parsed);
	return true;
}

// `context` opens the message, so creation and ATTACH can share the check while each names its own
// statement.
void CheckTimeout(const string &text, const string &context) {
	int32_t value;
	if (!ParsePositiveMilliseconds(text, value)) {
		throw InvalidInputException("%sTIMEOUT_MS must be a positive whole number of milliseconds, at most %d (got "
		                            "\"%s\").",
		                            context, NumericLimits<int32_t>::Maximum(), TolvaneShortenForMessage(text));
	}
}

idx_t CountCodePoints(const string &text) {
	idx_t count = 0;
	for (auto byte : text) {
		// UTF-8 continuation bytes have the form 10xxxxxx and are skipped: "é" is the bytes C3 A9,
		// of which only C3 is counted.
		if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) {
			count++;
		}
	}
	return count;
}

// Names are compared without regard to letter case. The message repeats the unknown field's name
// but not its value, which could be a misnamed token.
void RefuseUnknownFields(const CreateSecretInput &input) {
	case_insensitive_set_t known;
	for (auto &parameter : SECRET_PARAMETERS) {
		known.insert(parameter.name);
	}
	for (auto &option : input.options) {
		if (known.find(option.first) == known.end()) {
			throw InvalidInputException("%sunknown field \"%s\".", CREATE_PREFIX, option.first);
		}
	}
}

// Fields are checked one after another and the first bad one throws, so a secret is returned only
// when all of them pass. Only the keys copied into `secret_map` reach ReadTolvaneSecretFields,
// which looks them up by the same names.
unique_ptr<BaseSecret> CreateTolvaneSecretFromConfig(ClientContext &context, CreateSecretInput &input) {
	auto secret = make_uniq<KeyValueSecret>(input.scope, input.type, input.provider, input.name);

	auto endpoint = GivenOption(input, "endpoint");
	if (!endpoint || endpoint->ToString().empty()) {
		throw InvalidInputException("%sENDPOINT is required and must be non-empty.", CREATE_PREFIX);
	}
	auto insecure = GivenFlag(input, "insecure");
	auto insecure_accept_risk = GivenFlag(input, "insecure_accept_risk");
	CheckEndpoint(endpoint->ToString(), insecure, insecure_accept_risk);
	secret->secret_map["endpoint"] = Value(endpoint->ToString());

	auto token = GivenOption(input, "token");
	if (!token) {
		throw InvalidInputException("%sTOKEN is required.", CREATE_PREFIX);
	}
	if (StringValue::Get(*token).empty()) {
		throw InvalidInputException("%sTOKEN must not be empty.", CREATE_PREFIX);
	}
	TolvaneRequireNoControlCharacter(StringValue::Get(*token), string(CREATE_PREFIX) + "TOKEN");
	secret->secret_map["token"] = *token;

	// Stored as text, not as the parsed number; ReadTimeoutMs checks and parses it again at
	// ATTACH.
	if (auto timeout = GivenOption(input, "timeout_ms")) {
		CheckTimeout(timeout->ToString(), CREATE_PREFIX);
		secret->secret_map["timeout_ms"] = Value(timeout->ToString());
	}
	if (auto ca_bundle = GivenOption(input, "ca_bundle")) {
		if (ca_bundle->ToString().empty()) {
			throw InvalidInputException("%sCA_BUNDLE must not be empty if provided.", CREATE_PREFIX);
		}
		secret->secret_map["ca_bundle"] = Value(ca_bundle->ToString());
	}
	// The flags are stored only when true, as the reader's defaults are false.
	// INSECURE_ACCEPT_RISK without INSECURE has no effect and leaves no entry.
	if (insecure) {
		secret->secret_map["insecure"] = Value::BOOLEAN(true);
		if (insecure_accept_risk) {
			secret->secret_map["insecure_accept_risk"] = Value::BOOLEAN(true);
		}
	}
	if (auto cache_key = GivenOption(input, "cache_key")) {
		if (CountCodePoints(StringValue::Get(*cache_key)) < kMinCacheKeyCharacters) {
			throw InvalidInputException("%sCACHE_KEY must be at least %d characters.", CREATE_PREFIX,
			                            static_cast<int>(kMinCacheKeyCharacters));
		}
		secret->secret_map["cache_key"] = *cache_key;
	}
	// Not an option of the statement: a user who gives created_at_us is refused as naming an
	// unknown field. A creation refused after this point merely leaves a gap in the stamps, which
	// does not disturb their order.
	secret->secret_map["created_at_us"] = Value::BIGINT(ProcessCreationStamps::Next());

	for (auto name : kV2ForwardCompatFields) {
		if (GivenOption(input, name)) {
			EmitTolvaneWarning(StringUtil::Format(
			    "field \"%s\" is reserved for v2 of the plugin and is ignored in this v1 build.", name));
		}
	}
	RefuseUnknownFields(input);

	// DuckDB masks the values of these keys when it displays the secret. A new confidential field
	// must be added here as well as to the map.
	secret->redact_keys = {"token", "refresh_token", "cache_key"};
	return std::move(secret);
}

optional_ptr<const Value> StoredEntry(const KeyValueSecret &secret, const string &key) {
	auto entry = secret.secret_map.find(key);
	if (entry == secret.secret_map.end() || entry->second.IsNull()) {
		return nullptr;
	}
	return &entry->second;
}

SecureBuffer ReadSecretBytes(const Value &value) {
	auto text = value.ToString();
	return SecureBuffer::TakeText(text);
}

// A secret stored by an earlier version may hold any text here; it is refused rather than read as a guess.
int32_t ReadTimeoutMs(const string &text) {
	// Throws on a bad text, so the parse below cannot fail and its result needs no check.
	CheckTimeout(text, "ATTACH tolvane: the secret's ");
	int32_t value = 0;
	ParsePositiveMilliseconds(text, value);
	return value;
}

} // namespace

void RegisterTolvaneSecretType(ExtensionLoader &loader) {
	SecretType secret_type;
	secret_type.name = SECRET_TYPE;
	secret_type.deserializer = KeyValueSecret::Deserialize<KeyValueSecret>;
	// Must equal the provider of the function registered below, since a CREATE SECRET without a
	// PROVIDER clause resolves to this one.
	secret_type.default_provider = CONFIG_PROVIDER;
	loader.RegisterSecretType(secret_type);

	CreateSecretFunction function;
	function.secret_type = SECRET_TYPE;
	function.provider = CONFIG_PROVIDER;
	function.function = CreateTolvaneSecretFromConfig;
	for (auto &parameter : SECRET_PARAMETERS) {
		function.named_parameters[parameter.name] = LogicalType(parameter.type);
	}
	loader.RegisterFunction(function);
}

// Only endpoint and token are required. Any other entry that is absent leaves the default of
// TolvaneSecretFields in place, so a secret stored without a time-out gets DEFAULT_TIMEOUT_MS.
TolvaneSecretFields ReadTolvaneSecretFields(const KeyValueSecret &secret) {
	TolvaneSecretFields fields;
	auto endpoint = StoredEntry(secret, "endpoint");
	if (!endpoint) {
		throw InvalidInputException("ATTACH tolvane: secret is missing the ENDPOINT field.");
	}
	fields.endpoint = endpoint->ToString();
	auto token = StoredEntry(secret, "token");
	if (!token) {
		throw InvalidInputException("ATTACH tolvane: secret is missing the TOKEN field.");
	}
	fields.token = ReadSecretBytes(*token);
	if (auto cache_key = StoredEntry(secret, "cache_key")) {
		fields.cache_key = ReadSecretBytes(*cache_key);
	}
	if (auto created_at_us = StoredEntry(secret, "created_at_us")) {
		fields.created_at_us = created_at_us->GetValue<int64_t>();
		// A secret stamped by another process, or ahead of this clock, stays older than any secret created later.
		ProcessCreationStamps::RaiseTo(fields.created_at_us);
	}
	if (auto timeout = StoredEntry(secret, "timeout_ms")) {
		fields.timeout_ms = ReadTimeoutMs(timeout->ToString());
	}
	if (auto ca_bundle = StoredEntry(secret, "ca_bundle")) {
		fields.ca_bundle = ca_bundle->ToString();
	}
	if (auto insecure = StoredEntry(secret, "insecure")) {
		fields.insecure = insecure->GetValue<bool>();
	}
	if (auto insecure_accept_risk = StoredEntry(secret, "insecure_accept_risk")) {
		fields.insecure_accept_risk = insecure_accept_risk->GetValue<bool>();
	}
	return fields;
}

string TolvaneSecretEndpoint(const KeyValueSecret &secret) {
	auto endpoint = StoredEntry(secret, "endpoint");
	return endpoint ? endpoint->ToString() : string();
}

// For example, "  -42abc" gives -42, while "abc" and "-" give false.
bool TolvaneParseLeadingInteger(const string &text, int64_t &value) {
	idx_t position = 0;
	while (position < text.size() && std::isspace(static_cast<unsigned char>(text[position]))) {
		position++;
	}
	bool negative = false;
	if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
		negative = text[position] == '-';
		position++;
	}
	int64_t magnitude = 0;
	idx_t digits = 0;
	for (; position < text.size() && std::isdigit(static_cast<unsigned char>(text[position])); position++, digits++) {
		auto digit = text[position] - '0';
		// Tests before multiplying, so the product cannot overflow. At 922337203685477580 a
		// further digit 7 still fits and gives the 64-bit maximum, while an 8 is refused. `value`
		// is left untouched in that case.
		if (magnitude > (NumericLimits<int64_t>::Maximum() - digit) / 10) {
			return false;
		}
		magnitude = magnitude * 10 + digit;
	}
	// Without any digit this writes 0 and the function returns false, so callers must look at the
	// result before using `value`.
	value = negative ? -magnitude : magnitude;
	return digits > 0;
}

} // namespace duckdb
