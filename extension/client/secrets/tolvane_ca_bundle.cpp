/*
 * Picks a default CA bundle by probing a list of paths, and vets a bundle path given to ATTACH.
 * The default is the first candidate that is a regular file, with its contents left unread.
 * Vetting resolves the path to its real location, checks permissions from there up to the root,
 * and then looks for a certificate; a failed step raises InvalidInputException.
 */
#include "client/secrets/tolvane_ca_bundle.hpp"

#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace duckdb {

namespace {

// Order matters, since the first path that exists as a regular file wins.
const char *const SYSTEM_CA_BUNDLES[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

string Canonicalize(const string &path) {
	char resolved[PATH_MAX];
	// Resolving symbolic links and ".." first makes the permission walk cover the directories that
	// really hold the file, not those of a link to it.
	if (!realpath(path.c_str(), resolved)) {
		throw InvalidInputException("ATTACH tolvane: CA_BUNDLE: cannot canonicalize \"%s\": %s.",
		                            TolvaneShortenForMessage(path), std::strerror(errno));
	}
	return resolved;
}

string ParentDirectory(const string &path) {
	auto slash = path.rfind('/');
	// Expects an absolute path. "/cert.pem" has its only slash at 0, where substr would give an
	// empty text instead of the root that ends the walk.
	return slash == 0 ? "/" : path.substr(0, slash);
}

// The file, every directory above it and the root: any of them writable by others could swap the trust anchor.
void RefuseWorldWritableAncestors(const string &canonical) {
	string current = canonical;
	while (true) {
		struct stat status;
		if (stat(current.c_str(), &status) != 0) {
			throw InvalidInputException("ATTACH tolvane: CA_BUNDLE: cannot stat \"%s\": %s.", current,
			                            std::strerror(errno));
		}
		// Only the write bit for others is looked at, so a sticky directory such as a /tmp of mode
		// 1777 is refused as well.
		if (status.st_mode & S_IWOTH) {
			throw InvalidInputException("ATTACH tolvane: CA_BUNDLE: \"%s\" is world-writable (mode includes o+w). "
			                            "Tighten permissions (chmod o-w) before using it as a trust anchor.",
			                            current);
		}
		// Tested after the permission check so that the root is checked too: "/etc/ssl/cert.pem"
		// leads to "/etc/ssl", "/etc" and "/".
		if (current == "/") {
			return;
		}
		current = ParentDirectory(current);
	}
}

// The first certificate decides: reading the rest of a system-sized bundle would cost ATTACH tens of milliseconds
// (OpenSSL 3.0), and a bundle that holds one passes whatever follows it.
bool HoldsPemCertificate(const string &canonical) {
	BIO *bio = BIO_new_file(canonical.c_str(), "r");
	if (!bio) {
		throw InvalidInputException("ATTACH tolvane: CA_BUNDLE: cannot open \"%s\" for reading.", canonical);
	}
	X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
	// X509_free accepts null, and the pointer is afterwards only compared with null, never
	// followed.
	X509_free(certificate);
	BIO_free(bio);
	// The reader's complaint about a bundle without one stays off this thread's queue of TLS library errors.
	ERR_clear_error();
	return certificate != nullptr;
}

} // namespace

string ResolveDefaultCaBundle(const vector<string> &candidates) {
	for (auto &candidate : candidates) {
		struct stat status;
		if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
			return candidate;
		}
	}
	return string();
}

string ResolveDefaultCaBundle() {
	vector<string> candidates;
	const char *from_environment = std::getenv("SSL_CERT_FILE");
	// An unset or empty variable is skipped; one naming no regular file falls through to the
	// system paths.
	if (from_environment && *from_environment) {
		candidates.emplace_back(from_environment);
	}
	candidates.insert(candidates.end(), std::begin(SYSTEM_CA_BUNDLES), std::end(SYSTEM_CA_BUNDLES));
	return ResolveDefaultCaBundle(candidates);
}

void ValidateCaBundle(const string &path) {
	if (path.empty()) {
		return;
	}
	// Has to precede Canonicalize, because realpath would resolve a relative path against the
	// working directory and hide that it was relative.
	if (path[0] != '/') {
		throw InvalidInputException("ATTACH tolvane: CA_BUNDLE: path must be absolute (got \"%s\"). Use an "
		                            "unambiguous fully-qualified path so the trust anchor is unaffected by "
		                            "working-directory changes.",
		                            TolvaneShortenForMessage(path));
	}
	auto canonical = Canonicalize(path);
	RefuseWorldWritableAncestors(canonical);
	if (!HoldsPemCertificate(canonical)) {
		throw InvalidInputException(
		    "ATTACH tolvane: CA_BUNDLE: \"%s\" does not contain any PEM-encoded X.509 certificate.", canonical);
	}
}

} // namespace duckdb
