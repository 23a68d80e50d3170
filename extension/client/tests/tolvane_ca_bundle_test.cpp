#include "client/secrets/tolvane_ca_bundle.hpp"

#include "duckdb/common/error_data.hpp"
#include "duckdb/common/exception.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace duckdb {
namespace {

// A self-signed certificate made for the test, PEM or DER.
std::string MakeCertificate(bool pem) {
	EVP_PKEY *key = EVP_EC_gen("P-256");
	X509 *certificate = X509_new();
	ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
	X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
	X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
	X509_set_pubkey(certificate, key);
	X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
	                           reinterpret_cast<const unsigned char *>("tolvane test"), -1, -1, 0);
	X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
	X509_sign(certificate, key, EVP_sha256());
	BIO *out = BIO_new(BIO_s_mem());
	if (pem) {
		PEM_write_bio_X509(out, certificate);
	} else {
		i2d_X509_bio(out, certificate);
	}
	char *data;
	long length = BIO_get_mem_data(out, &data);
	std::string text(data, length);
	BIO_free(out);
	X509_free(certificate);
	EVP_PKEY_free(key);
	return text;
}

// A private directory whose ancestors are not world-writable (so not under /tmp).
class CaBundleTest : public ::testing::Test {
protected:
	void SetUp() override {
		std::string base = std::string(std::getenv("HOME")) + "/.cache";
		mkdir(base.c_str(), 0700);
		std::string pattern = base + "/tolvane-ca-test-XXXXXX";
		ASSERT_NE(mkdtemp(pattern.data()), nullptr);
		dir = pattern;
	}
	void TearDown() override {
		std::string command = "chmod -R u+rwx '" + dir + "' && rm -rf '" + dir + "'";
		ASSERT_EQ(std::system(command.c_str()), 0);
	}
	std::string Write(const std::string &name, const std::string &content, mode_t mode = 0644) {
		std::string path = dir + "/" + name;
		std::ofstream(path, std::ios::binary) << content;
		chmod(path.c_str(), mode);
		return path;
	}
	std::string MakeDirectory(const std::string &name, mode_t mode) {
		std::string path = dir + "/" + name;
		mkdir(path.c_str(), 0700);
		chmod(path.c_str(), mode);
		return path;
	}
	std::string ValidationError(const std::string &path) {
		try {
			ValidateCaBundle(path);
			return "";
		} catch (InvalidInputException &ex) {
			return ErrorData(ex).RawMessage();
		}
	}

	std::string dir;
};

TEST_F(CaBundleTest, ResolveReturnsFirstRegularFileUnchanged) {
	auto file = Write("bundle.pem", "x");
	auto unreadable = Write("unreadable.pem", "x", 0000);
	auto subdir = MakeDirectory("sub", 0755);
	auto link = dir + "/link.pem";
	auto dangling = dir + "/dangling.pem";
	ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
	ASSERT_EQ(symlink((dir + "/nowhere").c_str(), dangling.c_str()), 0);

	struct Case {
		std::vector<std::string> candidates;
		std::string expected;
	} cases[] = {
	    {{}, ""},       {{"/nonexistent", file}, file},       {{subdir, file}, file},
	    {{link}, link}, {{dangling, unreadable}, unreadable}, {{"/nonexistent", subdir, dangling}, ""},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ResolveDefaultCaBundle(vector<string>(c.candidates.begin(), c.candidates.end())), c.expected);
	}
}

TEST_F(CaBundleTest, ResolveDefaultPrefersUsableSslCertFile) {
	auto file = Write("env.pem", "x");
	setenv("SSL_CERT_FILE", file.c_str(), 1);
	EXPECT_EQ(ResolveDefaultCaBundle(), file);

	// Empty or a directory: the system paths decide, as with the variable unset.
	unsetenv("SSL_CERT_FILE");
	auto system_default = ResolveDefaultCaBundle();
	for (auto value : {std::string(), dir}) {
		setenv("SSL_CERT_FILE", value.c_str(), 1);
		EXPECT_EQ(ResolveDefaultCaBundle(), system_default);
	}
	unsetenv("SSL_CERT_FILE");
}

TEST_F(CaBundleTest, ValidateAcceptsSafeBundles) {
	auto pem = MakeCertificate(true);
	auto with_text = Write("with-text.pem", "leading words\n" + pem + "trailing words\n");
	auto link_dir = MakeDirectory("open", 0777);
	auto link = link_dir + "/link.pem";
	ASSERT_EQ(symlink(with_text.c_str(), link.c_str()), 0);

	for (auto &path : {std::string(), with_text, link}) {
		EXPECT_EQ(ValidationError(path), "") << path;
	}
}

TEST_F(CaBundleTest, ValidateRefusesUnsafeOrEmptyBundles) {
	auto pem = MakeCertificate(true);
	auto open_dir = MakeDirectory("open", 0777);
	auto sticky_dir = MakeDirectory("sticky", 01777);
	auto in_open_dir = open_dir + "/bundle.pem";
	auto in_sticky_dir = sticky_dir + "/bundle.pem";
	std::ofstream(in_open_dir) << pem;
	std::ofstream(in_sticky_dir) << pem;
	chmod(in_open_dir.c_str(), 0644);
	chmod(in_sticky_dir.c_str(), 0644);
	auto world_writable = Write("world.pem", pem, 0666);
	auto key_only = Write("key.pem", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n");
	auto der = Write("cert.der", MakeCertificate(false));
	auto unreadable = Write("unreadable.pem", pem, 0000);
	auto missing = dir + "/missing.pem";

	struct Case {
		std::string path;
		std::string expected;
	} cases[] = {
	    {"relative/bundle.pem",
	     "ATTACH tolvane: CA_BUNDLE: path must be absolute (got \"relative/bundle.pem\"). Use an unambiguous "
	     "fully-qualified path so the trust anchor is unaffected by working-directory changes."},
	    {missing, "ATTACH tolvane: CA_BUNDLE: cannot canonicalize \"" + missing + "\": No such file or directory."},
	    {in_open_dir, "ATTACH tolvane: CA_BUNDLE: \"" + open_dir +
	                      "\" is world-writable (mode includes o+w). Tighten permissions (chmod o-w) before using it "
	                      "as a trust anchor."},
	    {in_sticky_dir, "ATTACH tolvane: CA_BUNDLE: \"" + sticky_dir +
	                        "\" is world-writable (mode includes o+w). Tighten permissions (chmod o-w) before using "
	                        "it as a trust anchor."},
	    {world_writable, "ATTACH tolvane: CA_BUNDLE: \"" + world_writable +
	                         "\" is world-writable (mode includes o+w). Tighten permissions (chmod o-w) before using "
	                         "it as a trust anchor."},
	    {key_only,
	     "ATTACH tolvane: CA_BUNDLE: \"" + key_only + "\" does not contain any PEM-encoded X.509 certificate."},
	    {der, "ATTACH tolvane: CA_BUNDLE: \"" + der + "\" does not contain any PEM-encoded X.509 certificate."},
	};
	for (auto &c : cases) {
		EXPECT_EQ(ValidationError(c.path), c.expected) << c.path;
	}
	if (geteuid() != 0) { // root reads every file
		EXPECT_EQ(ValidationError(unreadable),
		          "ATTACH tolvane: CA_BUNDLE: cannot open \"" + unreadable + "\" for reading.");
	}
}

} // namespace
} // namespace duckdb
