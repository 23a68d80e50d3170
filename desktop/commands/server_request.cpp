/*
 * Carries one command's request to the local server over libsoup and turns the response into JSON
 * text or a failure. A request first waits for the launch gate, then takes the current connection,
 * is sent asynchronously, and comes back through the read callback, where status and body are
 * judged. A failure met while the gate is closed is held until the gate opens; a result is passed
 * on at once. The in-flight object owns the libsoup side until the read ends.
 */
#include "commands/server_request.h"

#include "common/compact_json.h"

#include <libsoup/soup.h>

namespace tolvane::server_request {

namespace {

using nlohmann::ordered_json;

const char *method_name(Method method) {
	switch (method) {
	case Method::Post:
		return "POST";
	case Method::Put:
		return "PUT";
	case Method::Get:
		break;
	}
	return "GET";
}

// The application/x-www-form-urlencoded serializer of the URL standard.
std::string form_encoded(const std::string &text) {
	static const char HEX[] = "0123456789ABCDEF";
	std::string out;
	// Bytes are taken as unsigned so that the shift below cannot give a negative index; text goes
	// out byte by byte, so é in UTF-8 becomes %C3%A9.
	for (unsigned char c : text) {
		if (g_ascii_isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
			out += static_cast<char>(c);
		} else if (c == ' ') {
			out += '+';
		} else {
			out += '%';
			out += HEX[c >> 4];
			out += HEX[c & 15];
		}
	}
	return out;
}

Forwarded failed(std::string text, FailureClass failure_class) {
	return Forwarded {std::nullopt, std::move(text), failure_class};
}

// One request in flight; owns its client, which serves this request alone.
struct InFlight {
	std::string url;
	SoupSession *session = nullptr;
	SoupMessage *message = nullptr;
	std::function<void(Forwarded)> done;

	~InFlight() {
		g_clear_object(&message);
		g_clear_object(&session);
	}
};

void on_read(GObject *source, GAsyncResult *result, gpointer data) {
	// Takes back what forward released, so the request's own references to the session and message
	// go when this returns, on either path.
	std::unique_ptr<InFlight> request(static_cast<InFlight *>(data));
	GError *error = nullptr;
	GBytes *bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
	const unsigned status = soup_message_get_status(request->message);
	if (!bytes) {
		g_clear_error(&error);
		// A status means the server answered and only its body was lost.
		request->done(status != SOUP_STATUS_NONE
		                  ? failed("error decoding response body", FailureClass::Answered)
		                  : failed("error sending request for url (" + request->url + ")", FailureClass::Unreached));
		return;
	}
	gsize size = 0;
	const char *body = static_cast<const char *>(g_bytes_get_data(bytes, &size));
	// An empty body can come as a null pointer, which a string may not be built from; the copy
	// lets the bytes be released.
	std::string text(body ? body : "", size);
	g_bytes_unref(bytes);
	request->done(read_answer(status, text));
}

void forward(const Reach &reach, const Request &request, std::function<void(Forwarded)> done) {
	Outcome<server_state::ServerConnection> connection = reach.server->connection();
	if (!connection) {
		// No request was sent, and this class keeps settle from noting an unreached server.
		done(failed(connection.failure(), FailureClass::Answered));
		return;
	}
	auto in_flight = std::make_unique<InFlight>();
	in_flight->url = connection.value().base_url + request.path;
	if (!request.query.empty()) {
		in_flight->url += "?" + encoded_query(request.query);
	}
	in_flight->done = std::move(done);
	in_flight->message = soup_message_new(method_name(request.method), in_flight->url.c_str());
	// libsoup gives no message for an address it cannot parse. The callback has been moved into
	// the in-flight object, so it is called from there.
	if (!in_flight->message) {
		in_flight->done(failed("error sending request for url (" + in_flight->url + ")", FailureClass::Unreached));
		return;
	}
	// The control token is for the server of the handshake alone: never handed to a proxy or to where a redirect
	// points.
	in_flight->session = soup_session_new();
	soup_session_set_proxy_resolver(in_flight->session, nullptr);
	soup_message_add_flags(in_flight->message, SOUP_MESSAGE_NO_REDIRECT);
	const std::string bearer = "Bearer " + connection.value().control_token;
	soup_message_headers_append(soup_message_get_request_headers(in_flight->message), "Authorization", bearer.c_str());
	if (request.body) {
		// Text that is not valid UTF-8 gets replacement characters here; the default handler would
		// throw.
		std::string body = request.body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
		GBytes *bytes = g_bytes_new(body.data(), body.size());
		soup_message_set_request_body_from_bytes(in_flight->message, "application/json", bytes);
		g_bytes_unref(bytes);
	}
	// From here the read callback owns the object; deleting it here as well would free it twice.
	InFlight *sent = in_flight.release();
	soup_session_send_and_read_async(sent->session, sent->message, G_PRIORITY_DEFAULT, nullptr, on_read, sent);
}

void settle(const Reach &reach, const std::string &path, Forwarded forwarded, const Answered &answered) {
	if (forwarded.value) {
		answered(std::move(*forwarded.value));
		return;
	}
	auto finish = [log = reach.log, path, forwarded, answered](bool during_update) {
		if (forwarded.failure_class == FailureClass::Unreached) {
			log->note(
			    path +
			    (during_update ? " was cut off by an update that did not install: " : " did not reach the server: ") +
			    forwarded.failure);
		}
		answered(Failure {forwarded.failure});
	};
	if (!reach.gate->is_closed()) {
		finish(false);
		return;
	}
	// A closed gate that opens again means the update did not install, so the note says that; the
	// page gets the same failure text in both cases.
	launch_gate::LaunchGate::opened(reach.gate, reach.loop, [finish] { finish(true); });
}

} // namespace

std::string encoded_query(const Query &query) {
	std::string out;
	for (const auto &[key, value] : query) {
		// The pairs project "a b" and name "x&y" become project=a+b&name=x%26y.
		out += (out.empty() ? "" : "&") + form_encoded(key) + "=" + form_encoded(value);
	}
	return out;
}

Forwarded read_answer(unsigned status, const std::string &body) {
	// A result goes to the page as the text it came in, once it is known to be JSON: thousands of apps are read on the
	// main loop, where making them into a document and back into text would hold up the window.
	if (status >= 200 && status <= 299) {
		std::optional<std::string> compact = compact_json::compacted(body);
		if (!compact) {
			return failed("error decoding response body", FailureClass::Answered);
		}
		return Forwarded {std::move(*compact), "", FailureClass::Answered};
	}
	ordered_json value = ordered_json::parse(body, nullptr, false);
	if (value.is_discarded()) {
		return failed("error decoding response body", FailureClass::Answered);
	}
	// Status 404 with {"error":"no such app"} fails with that text; an error that is not a string,
	// or a body that is not an object, gives the general text.
	auto error = value.is_object() ? value.find("error") : value.end();
	if (value.is_object() && error != value.end() && error->is_string()) {
		return failed(error->get<std::string>(), FailureClass::Answered);
	}
	return failed("request failed", FailureClass::Answered);
}

void server_request(const Reach &reach, Request request, Answered answered) {
	launch_gate::LaunchGate::opened(reach.gate, reach.loop, [reach, request = std::move(request), answered]() {
		forward(reach, request, [reach, path = request.path, answered](Forwarded forwarded) {
			settle(reach, path, std::move(forwarded), answered);
		});
	});
}

} // namespace tolvane::server_request
