#include "client/secrets/tolvane_endpoint.hpp"

#include "client/secrets/tolvane_log_redact.hpp"

#include "duckdb/common/exception.hpp"
#include "duckdb/common/string_util.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace duckdb {

namespace {

struct EndpointParts {
	//! Scheme and authority.
	std::string_view origin;
	//! From the first slash of the path on, trailing slashes removed.
	std::string_view path;
};

EndpointParts SplitEndpoint(const string &endpoint) {
	std::string_view text(endpoint);
	while (!text.empty() && text.back() == '/') {
		text.remove_suffix(1);
	}
	auto scheme_end = text.find("://");
	auto slash = text.find('/', scheme_end == std::string_view::npos ? 0 : scheme_end + 3);
	if (slash == std::string_view::npos) {
		return {text, std::string_view()};
	}
	return {text.substr(0, slash), text.substr(slash)};
}

char FoldAsciiLetter(char c) {
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualFoldingAsciiLetters(std::string_view a, std::string_view b) {
	if (a.size() != b.size()) {
		return false;
	}
	for (size_t i = 0; i < a.size(); i++) {
		if (FoldAsciiLetter(a[i]) != FoldAsciiLetter(b[i])) {
			return false;
		}
	}
	return true;
}

struct UrlHandleDeleter {
	void operator()(CURLU *handle) const {
		curl_url_cleanup(handle);
	}
};

struct UrlPartDeleter {
	void operator()(char *part) const {
		curl_free(part);
	}
};

using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;
using UrlPart = std::unique_ptr<char, UrlPartDeleter>;

// Whether the URL has the part; an empty user name ("https://@host") counts as one.
bool HasPart(CURLU *url, CURLUPart which, string *text = nullptr) {
	char *part = nullptr;
	if (curl_url_get(url, which, &part, 0) != CURLUE_OK) {
		return false;
	}
	UrlPart owned(part);
	if (text) {
		*text = part;
	}
	return true;
}

} // namespace

string TolvaneEndpointForMessage(const string &endpoint) {
	// A text that is no URL cannot be told apart into host and password: of what was refused only the scheme is
	// shown, and an ellipsis for the rest.
	static constexpr idx_t LONGEST_SCHEME = 16;
	auto scheme_end = endpoint.find("://");
	auto scheme_is_plain = scheme_end != string::npos && scheme_end > 0 && scheme_end <= LONGEST_SCHEME;
	for (idx_t i = 0; scheme_is_plain && i < scheme_end; i++) {
		auto c = endpoint[i];
		scheme_is_plain = StringUtil::CharacterIsAlphaNumeric(c) || c == '+' || c == '-' || c == '.';
	}
	auto shown = scheme_is_plain ? endpoint.substr(0, scheme_end + 3) : string();
	return shown.size() < endpoint.size() ? shown + "\xE2\x80\xA6" : shown;
}

TolvaneEndpointParts TolvaneParseEndpoint(const string &endpoint, const string &context) {
	TolvaneRequireNoControlCharacter(endpoint, context + "ENDPOINT");
	UrlHandle url(curl_url());
	if (!url) {
		throw std::bad_alloc();
	}
	auto parsed = curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0);
	// A user name or password is refused before anything else is said about the endpoint, since the message
	// would show it.
	if (parsed == CURLUE_OK && (HasPart(url.get(), CURLUPART_USER) || HasPart(url.get(), CURLUPART_PASSWORD))) {
		throw InvalidInputException("%sENDPOINT must not carry a user name or password (the text before an @ in "
		                            "front of the host); the token goes on TOKEN.",
		                            context);
	}
	// Every request's path is put after the endpoint: a query or fragment would end up in front of it, and a
	// query may carry what belongs in TOKEN.
	if (endpoint.find_first_of("?#") != string::npos) {
		throw InvalidInputException("%sENDPOINT must not carry a query or fragment (a ? or # and what follows it); "
		                            "give the service's address only, and the token on TOKEN.",
		                            context);
	}
	TolvaneEndpointParts parts;
	bool has_host = parsed == CURLUE_OK && HasPart(url.get(), CURLUPART_HOST, &parts.host) && !parts.host.empty();
	if (parsed == CURLUE_NO_HOST || (parsed == CURLUE_OK && !has_host)) {
		throw InvalidInputException("%sENDPOINT has no host (got \"%s\").", context,
		                            TolvaneEndpointForMessage(endpoint));
	}
	if (parsed != CURLUE_OK) {
		throw InvalidInputException("%sENDPOINT is not a URL that can be sent to (%s): \"%s\".", context,
		                            curl_url_strerror(parsed), TolvaneEndpointForMessage(endpoint));
	}
	parts.host = StringUtil::Lower(parts.host);
	return parts;
}

bool TolvaneSameEndpoint(const string &a, const string &b) {
	auto left = SplitEndpoint(a);
	auto right = SplitEndpoint(b);
	return EqualFoldingAsciiLetters(left.origin, right.origin) && left.path == right.path;
}

} // namespace duckdb
