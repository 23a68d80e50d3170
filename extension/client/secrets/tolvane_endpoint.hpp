#pragma once

#include "duckdb/common/string.hpp"

namespace duckdb {

//! Whether two endpoints name the same server: trailing slashes ignored, scheme and authority compared without
//! regard to ASCII letter case, the path byte for byte. No port or percent-encoding normalisation.
bool TolvaneSameEndpoint(const string &a, const string &b);

//! What libcurl's URL parser, the one that sends the requests, reads from an endpoint.
struct TolvaneEndpointParts {
	//! Lower-cased; an IPv6 address keeps its brackets, an IPv4 address is in its dotted form ("127.1" becomes
	//! "127.0.0.1").
	string host;
};

//! Parses an endpoint as libcurl will when it sends to it, and refuses one that holds a control character, that it
//! cannot read, that has no host, or that carries a user name or password (in front of the host they would hide
//! where the token goes). Messages start with `context` and never show an endpoint that may hold a password.
TolvaneEndpointParts TolvaneParseEndpoint(const string &endpoint, const string &context);

//! The endpoint for a message: its scheme only, then an ellipsis for whatever follows it (a user name, a password).
string TolvaneEndpointForMessage(const string &endpoint);

} // namespace duckdb
