/*
 * Attaches a service catalog as a database. The path and the SECRET option together pick one
 * stored secret, whose fields give the endpoint, the TLS settings and the credential of a session.
 * Three requests on that session then bring the execution policy, the caller's identity and the
 * visible catalogs, from which one is chosen. The checks on options, path, secret, endpoint and
 * TLS settings all come before those requests, so a statement they refuse sends none of them. The
 * finished catalog takes over the session and shares the hooks held by the registered extension.
 */
#include "catalog/tolvane_storage_extension.hpp"

#include "catalog/tolvane_catalog.hpp"
#include "catalog/tolvane_catalog_hooks.hpp"
#include "catalog/tolvane_transaction_manager.hpp"
#include "client/http/tolvane_request_check.hpp"
#include "client/rest/tolvane_rest_client.hpp"
#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_ca_bundle.hpp"
#include "client/secrets/tolvane_endpoint.hpp"
#include "client/secrets/tolvane_log_redact.hpp"
#include "client/secrets/tolvane_secret.hpp"
#include "client/threads/tolvane_interrupt.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb/catalog/catalog_transaction.hpp"
#include "duckdb/main/attached_database.hpp"
#include "duckdb/main/client_context.hpp"
#include "duckdb/main/database.hpp"
#include "duckdb/main/secret/secret_manager.hpp"
#include "duckdb/parser/parsed_data/attach_info.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <future>

namespace duckdb {

namespace {

// NONE covers both a path without the prefix and a bare prefix; it is an error only if no SECRET
// option is given either.
enum class AttachPathKind : uint8_t { NONE = 0, SECRET_NAME = 1, ENDPOINT = 2 };

struct ParsedAttachPath {
	AttachPathKind kind = AttachPathKind::NONE;
	string value;
};

// The length must be that of the prefix, since it is where the rest of the path is cut off: seven
// letters and the colon make 8.
constexpr const char *PATH_PREFIX = "tolvane:";
constexpr idx_t PATH_PREFIX_LENGTH = 8;

ParsedAttachPath ParseAttachPath(const string &path) {
	if (!StringUtil::StartsWith(StringUtil::Lower(path), PATH_PREFIX)) {
		return ParsedAttachPath();
	}
	auto rest = path.substr(PATH_PREFIX_LENGTH);
	if (rest.empty()) {
		return ParsedAttachPath();
	}
	if (!StringUtil::StartsWith(rest, "//")) {
		return ParsedAttachPath {AttachPathKind::SECRET_NAME, rest};
	}
	auto hostport = rest.substr(2);
	if (!hostport.empty() && hostport.back() == '/') {
		hostport.pop_back();
	}
	if (hostport.empty()) {
		throw InvalidInputException("ATTACH tolvane: URL form requires a host (got \"%s\").",
		                            TolvaneShortenForMessage(path));
	}
	// Refused before any message repeats the path, and before the path is kept as the attached database's: the
	// text before an @ is a password as often as a user name.
	if (hostport.find('@') != string::npos) {
		throw InvalidInputException("ATTACH tolvane: URL form must not carry a user name or password (the text "
		                            "before an @ in front of the host); tokens go on a SECRET — never in the URL.");
	}
	if (hostport.find_first_of("/?#") != string::npos) {
		// What follows the host is not repeated: a query or path may carry a token.
		throw InvalidInputException("ATTACH tolvane: URL form accepts only `tolvane://host[:port]` (got a path, query "
		                            "or fragment after the host). Put the catalog name on the CATALOG attach option, "
		                            "and tokens on a SECRET — never in the URL.");
	}
	return ParsedAttachPath {AttachPathKind::ENDPOINT, "https://" + StringUtil::Lower(hostport)};
}

// An absent option, a NULL and an empty string all come back as the empty string, so callers treat
// SECRET '' as if the option had not been given.
string GetOption(const unordered_map<string, Value> &options, const string &key) {
	auto found = options.find(key);
	if (found == options.end() || found->second.IsNull()) {
		return string();
	}
	return found->second.ToString();
}

// The options the engine leaves to the storage extension. Any other is refused, so that a misspelt one is not
// silently ignored.
void RefuseUnknownOptions(const unordered_map<string, Value> &options) {
	vector<string> unknown;
	for (auto &option : options) {
		// The names are compared exactly, in lower case; an option that Attach starts to read must
		// be added here too, or it is refused before it is looked at.
		if (option.first != "secret" && option.first != "catalog") {
			unknown.push_back("\"" + option.first + "\"");
		}
	}
	if (unknown.empty()) {
		return;
	}
	// An unordered map has no fixed order; sorting keeps the message the same for the same
	// options.
	std::sort(unknown.begin(), unknown.end());
	throw InvalidInputException("ATTACH tolvane: unrecognized option%s %s. TYPE tolvane takes SECRET and CATALOG "
	                            "besides the engine's own (READ_ONLY and the like).",
	                            unknown.size() > 1 ? "s" : "",
	                            TolvaneShortenForMessage(StringUtil::Join(unknown, ", ")));
}

void RequireExternalAccess(ClientContext &context) {
	if (!TolvaneExternalAccessAllowed(context)) {
		throw PermissionException(
		    "Attaching a tolvane catalog requires external access. SET enable_external_access=true to allow it.");
	}
}

// Finds the secret by name alone, whatever its type; RequireTolvaneKeyValueSecret checks the type
// afterwards, so that a secret of the wrong type gets a message of its own rather than "not
// found".
unique_ptr<SecretEntry> SecretNamed(SecretManager &secrets, CatalogTransaction transaction, const string &name) {
	auto entry = secrets.GetSecretByName(transaction, name);
	if (!entry || !entry->secret) {
		throw InvalidInputException("ATTACH tolvane: no secret named \"%s\" was found.",
		                            TolvaneShortenForMessage(name));
	}
	return entry;
}

bool IsTolvaneSecret(const BaseSecret &secret) {
	return StringUtil::CIEquals(secret.GetType(), "tolvane");
}

string WithoutTrailingSlash(string endpoint) {
	if (!endpoint.empty() && endpoint.back() == '/') {
		endpoint.pop_back();
	}
	return endpoint;
}

// Expects an endpoint as ParseAttachPath builds it, with the scheme and no trailing slash. Exactly
// one secret must match: with none or several the statement fails rather than picking one, as the
// secret decides which token is sent.
unique_ptr<SecretEntry> SecretMatchingEndpoint(SecretManager &secrets, CatalogTransaction transaction,
                                               const string &endpoint) {
	vector<SecretEntry> matches;
	for (auto &entry : secrets.AllSecrets(transaction)) {
		// Secrets of other types, or of another class than key-value, are passed over silently
		// here, since the user did not name them; one that was named raises an error instead.
		if (!entry.secret || !IsTolvaneSecret(*entry.secret)) {
			continue;
		}
		auto key_value = dynamic_cast<const KeyValueSecret *>(entry.secret.get());
		if (!key_value) {
			continue;
		}
		auto secret_endpoint = TolvaneSecretEndpoint(*key_value);
		if (!secret_endpoint.empty() && StringUtil::CIEquals(WithoutTrailingSlash(secret_endpoint), endpoint)) {
			matches.push_back(entry);
		}
	}
	if (matches.empty()) {
		throw InvalidInputException("ATTACH tolvane: no TYPE tolvane secret matches endpoint \"%s\". Create one with "
		                            "`CREATE SECRET … (TYPE tolvane, ENDPOINT '%s', TOKEN '…')` or pass an explicit "
		                            "`SECRET '<name>'` option.",
		                            TolvaneShortenForMessage(endpoint), TolvaneShortenForMessage(endpoint));
	}
	if (matches.size() > 1) {
		throw InvalidInputException("ATTACH tolvane: %d TYPE tolvane secrets match endpoint \"%s\"; specify which one "
		                            "via the SECRET attach option.",
		                            static_cast<int64_t>(matches.size()), TolvaneShortenForMessage(endpoint));
	}
	return make_uniq<SecretEntry>(matches[0]);
}

//! The secret entry to attach with, and the name it goes by in messages.
unique_ptr<SecretEntry> ChooseSecret(ClientContext &context, const string &secret_option,
                                     const ParsedAttachPath &parsed, string &name_in_effect) {
	auto &secrets = SecretManager::Get(context);
	auto transaction = CatalogTransaction::GetSystemCatalogTransaction(context);
	// The SECRET option wins over whatever the path names. With it, the path may be of any form
	// that ParseAttachPath accepts, and a host in the path is not compared with the secret's
	// endpoint.
	if (!secret_option.empty() || parsed.kind == AttachPathKind::SECRET_NAME) {
		// Set before the lookup, so the message of a failed lookup carries the name that was
		// tried.
		name_in_effect = secret_option.empty() ? parsed.value : secret_option;
		return SecretNamed(secrets, transaction, name_in_effect);
	}
	if (parsed.kind == AttachPathKind::ENDPOINT) {
		auto entry = SecretMatchingEndpoint(secrets, transaction, parsed.value);
		name_in_effect = entry->secret->GetName();
		return entry;
	}
	throw InvalidInputException(
	    "ATTACH tolvane: no secret specified. Use one of:\n"
	    "  ATTACH 'tolvane:<secret_name>' AS k (TYPE tolvane)\n"
	    "  ATTACH 'tolvane://<host>[:<port>]' AS k (TYPE tolvane)        -- requires a matching SECRET\n"
	    "  ATTACH '…' AS k (TYPE tolvane, SECRET '<secret_name>')");
}

// The reference answered points into the caller's secret, so the entry holding it must stay alive
// as long as the result is used.
const KeyValueSecret &RequireTolvaneKeyValueSecret(const BaseSecret &secret, const string &name) {
	if (!IsTolvaneSecret(secret)) {
		throw InvalidInputException("ATTACH tolvane: secret \"%s\" has type \"%s\"; expected TYPE tolvane.",
		                            TolvaneShortenForMessage(name), secret.GetType());
	}
	auto key_value = dynamic_cast<const KeyValueSecret *>(&secret);
	if (!key_value) {
		throw InvalidInputException("ATTACH tolvane: secret \"%s\" is registered as TYPE tolvane but isn't a "
		                            "key-value secret; cannot read endpoint/token fields. Re-create the secret with "
		                            "CREATE SECRET.",
		                            name);
	}
	return *key_value;
}

// Only the loopback addresses themselves: a name like "127.example.com" resolves wherever its owner likes.
bool IsLoopbackHost(const string &host) {
	if (host == "localhost" || host == "localhost." || host == "[::1]") {
		return true;
	}
	in_addr address;
	return inet_pton(AF_INET, host.c_str(), &address) == 1 && reinterpret_cast<uint8_t *>(&address)[0] == 127;
}

// The host is the one libcurl will connect to: a user name in front of it ("https://127.0.0.1:x@host") is refused
// by the parse, and a loopback address in another spelling ("127.1") is recognised.
void CheckInsecureRule(const TolvaneSecretFields &fields, const string &host) {
	if (!fields.insecure || fields.insecure_accept_risk) {
		return;
	}
	if (!IsLoopbackHost(host)) {
		throw InvalidInputException(
		    "ATTACH tolvane: INSECURE=true against a non-loopback endpoint (%s) requires also setting "
		    "INSECURE_ACCEPT_RISK=true on the secret. This disables TLS verification and exposes the bearer token to "
		    "network attackers; only enable it for trusted test fixtures.",
		    host);
	}
}

// A name given is matched without regard to case, and the first match in listing order is taken.
// Without a name there must be exactly one visible catalog, so that an ATTACH does not depend on
// the order of the listing.
TolvaneCatalogInfo ChooseCatalog(const vector<TolvaneCatalogInfo> &catalogs, const string &catalog_option) {
	if (!catalog_option.empty()) {
		for (auto &catalog : catalogs) {
			if (StringUtil::CIEquals(catalog.name, catalog_option)) {
				return catalog;
			}
		}
		throw InvalidInputException(
		    "ATTACH tolvane: Tolvane catalog \"%s\" not found (or not visible to this principal).",
		    TolvaneShortenForMessage(catalog_option));
	}
	if (catalogs.empty()) {
		throw InvalidInputException(
		    "ATTACH tolvane: this principal has access to zero Tolvane catalogs. Nothing to attach.");
	}
	if (catalogs.size() > 1) {
		throw InvalidInputException("ATTACH tolvane: this principal has access to %d Tolvane catalogs; specify which "
		                            "one via the CATALOG attach option.",
		                            static_cast<int64_t>(catalogs.size()));
	}
	return catalogs[0];
}

struct AttachAnswers {
	TolvaneClientExecutionPolicy policy;
	TolvaneCallerIdentityAnswer identity;
	vector<TolvaneCatalogInfo> catalogs;
};

//! Runs `ask` on a thread of its own, for the statement of `context`.
template <class T, class ASK>
std::future<T> AskOnOwnThread(ClientContext &context, ASK ask) {
	// The async policy starts the thread at once; the default policy could put the request off
	// until get(). The context is held by reference, so the future must not outlive it, while
	// `ask` is copied into the thread. The interrupt scope is opened inside the new thread, next
	// to the request it is for.
	return std::async(std::launch::async, [&context, ask]() {
		TolvaneInterruptScope interrupt_scope(context);
		return ask();
	});
}

// None of the three answers depends on another, so they are asked at once, each on a connection of its own: one
// after the other they would cost three round trips before the first statement could start. A failure is raised
// in the order the requests would go one by one (the policy's first, then the listing's), so a failing ATTACH says
// what it always said; the futures of std::async wait for their threads, so no request outlives this call.
AttachAnswers AskTheService(ClientContext &context, TolvaneSession &session) {
	AttachAnswers answers;
	auto identity = AskOnOwnThread<TolvaneCallerIdentityAnswer>(
	    context, [&session]() { return TolvaneRestClient(session).GetCallerIdentityOnce(); });
	auto catalogs = AskOnOwnThread<vector<TolvaneCatalogInfo>>(
	    context, [&session, &answers]() { return TolvaneRestClient(session).ListCatalogs(); });
	{
		TolvaneInterruptScope interrupt_scope(context);
		answers.policy = TolvaneRestClient(session).GetClientExecutionPolicy();
	}
	// get() waits for the thread and raises here what the request threw there.
	answers.identity = identity.get();
	answers.catalogs = catalogs.get();
	return answers;
}

shared_ptr<TolvaneCatalogHooks> HooksOf(optional_ptr<StorageExtensionInfo> storage_info) {
	// The cast gives null both for a missing info and for one of another class, so one test covers
	// every wrong registration. The hooks are shared, not copied: each catalog attached through
	// this extension holds the same object.
	auto info = dynamic_cast<TolvaneStorageInfo *>(storage_info.get());
	if (!info || !info->hooks) {
		throw InternalException("ATTACH tolvane: the storage extension was registered without its hooks");
	}
	return info->hooks;
}

unique_ptr<TransactionManager> CreateTransactionManager(optional_ptr<StorageExtensionInfo> storage_info,
                                                        AttachedDatabase &db, Catalog &catalog) {
	// The cast relies on the engine passing the catalog that this extension's own attach function
	// made.
	return make_uniq<TolvaneTransactionManager>(db, catalog.Cast<TolvaneCatalog>());
}

} // namespace

// The engine calls back through these two functions and hands each the storage info, which is how
// the hooks get from here to Attach.
TolvaneStorageExtension::TolvaneStorageExtension(shared_ptr<TolvaneCatalogHooks> hooks) {
	attach = TolvaneCatalog::Attach;
	create_transaction_manager = CreateTransactionManager;
	storage_info = make_shared_ptr<TolvaneStorageInfo>(std::move(hooks));
}

unique_ptr<Catalog> TolvaneCatalog::Attach(optional_ptr<StorageExtensionInfo> storage_info, ClientContext &context,
                                           AttachedDatabase &db, const string &name, AttachInfo &info,
                                           AttachOptions &options) {
	RequireExternalAccess(context);
	RefuseUnknownOptions(options.options);
	auto secret_option = GetOption(options.options, "secret");
	auto parsed = ParseAttachPath(info.path);
	string secret_name;
	auto entry = ChooseSecret(context, secret_option, parsed, secret_name);
	// `secret` refers into `entry`, which therefore has to stay in scope until the credential has
	// been built from both.
	auto &secret = RequireTolvaneKeyValueSecret(*entry->secret, secret_name);
	auto attached_in_autocommit = context.transaction.IsAutoCommit();

	auto fields = ReadTolvaneSecretFields(secret);
	// A secret stored by an earlier version was never checked like this.
	auto endpoint = TolvaneParseEndpoint(fields.endpoint, "ATTACH tolvane: the secret's ");
	ValidateCaBundle(fields.ca_bundle);
	CheckInsecureRule(fields, endpoint.host);
	// The default bundle is looked up only for a connection that verifies TLS and whose secret
	// brings no bundle; an insecure one keeps the empty value.
	if (fields.ca_bundle.empty() && !fields.insecure) {
		fields.ca_bundle = ResolveDefaultCaBundle();
	}
	// These three are taken out first because the fields are moved into the credential below,
	// while the session needs them as well.
	auto ca_bundle = std::move(fields.ca_bundle);
	auto timeout_ms = fields.timeout_ms;
	auto insecure = fields.insecure;
	auto credential = make_uniq<TolvaneAttachCredential>(DatabaseInstance::GetDatabase(context), secret.GetName(),
	                                                     entry->storage_mode, std::move(fields), attached_in_autocommit,
	                                                     db.GetName());
	auto session = make_uniq<TolvaneSession>(std::move(credential), timeout_ms, std::move(ca_bundle), insecure,
	                                         make_uniq<TolvaneScanCaches>());

	auto answers = AskTheService(context, *session);
	// The session must have its policy and identity before the catalog takes it over; after the
	// move below, `session` is empty.
	session->policy = answers.policy;
	session->SetCallerIdentity(answers.identity);
	auto chosen = ChooseCatalog(answers.catalogs, GetOption(options.options, "catalog"));

	auto hooks = HooksOf(storage_info);
	// Called only once the service has answered and a catalog has been chosen, so an ATTACH that
	// fails earlier does not reach the hook. It must also precede the move of `hooks` into the
	// catalog.
	hooks->OnAttach(context);
	auto catalog = make_uniq<TolvaneCatalog>(db, info.path, options.access_mode, std::move(session), chosen.id,
	                                         chosen.name, chosen.storage_presigning, std::move(hooks));
	// The starting version comes from the same listing entry that the catalog was chosen from, so
	// no further request is made for it here.
	catalog->NoteCatalogVersion(TolvaneOwnChanges::BeforeAnyChange(chosen.catalog_version_etag));
	// The move is needed for the conversion from the derived pointer to the base pointer that the
	// engine expects.
	return std::move(catalog);
}

} // namespace duckdb
