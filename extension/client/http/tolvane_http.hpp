#pragma once

// A small HTTP client of the project's own over libcurl: requests, kept connections and the callbacks that the
// service client needs.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane_http {

struct CaseInsensitiveCompare {
	bool operator()(const std::string &a, const std::string &b) const noexcept;
};

//! Header names compare without regard to letter case.
using Header = std::map<std::string, std::string, CaseInsensitiveCompare>;

using Url = std::string;

struct Timeout {
	explicit Timeout(std::chrono::milliseconds duration) : ms(duration) {
	}
	explicit Timeout(std::int32_t milliseconds, bool between_progress = false)
	    : ms(milliseconds), between_progress(between_progress) {
	}
	//! Limit of the whole exchange; zero waits without limit, as in libcurl.
	std::chrono::milliseconds ms;
	//! The limit bounds each wait for the answer to begin or go on instead of the whole exchange, so that an answer
	//! that keeps arriving may take as long as it needs.
	bool between_progress = false;
};

struct Redirect {
	long maximum = 50;
	bool follow = true;
	//! Whether credentials travel on to another host, port or scheme than the first one.
	bool credentials_to_other_hosts = false;
	//! Whether a POST redirected by a 301, 302 or 303 answer stays a POST instead of turning into a GET.
	bool post_stays_post = true;
	//! Whether a redirect may only lead to https; cleared only where plain http is allowed explicitly.
	bool https_only = true;
};

struct SslOptions {
	bool verify_host = true;
	bool verify_peer = true;
	bool enable_alpn = true;
	//! PEM CA bundle, then the only trust store; empty uses the TLS library's default store.
	std::string ca_info;
};

struct Body {
	std::string text;
};

//! Receives each header line of the answer as it arrives; answering false aborts the transfer.
struct HeaderCallback {
	std::function<bool(std::string_view header)> callback;
};

//! Receives the body in pieces instead of the response text; answering false aborts the transfer.
struct WriteCallback {
	std::function<bool(std::string_view data)> callback;
};

//! Shows a successful answer's body while it arrives, without taking it from the response text. `restart` is called
//! as each transfer begins and whenever what `grew` showed is withdrawn (the text is to move, or the transfer
//! failed): forget it, and read none of it from then on. `grew` is called after each piece was added, with the
//! whole body so far, only while the text stays in one place, which it does when the answer announced its length and
//! the room for all of it was had; answering false aborts the transfer. A caller that drops a response whose
//! transfer completed calls `restart` first.
struct BodyObserver {
	std::function<void()> restart;
	std::function<bool(std::string_view body)> grew;
};

//! Supplies a body of `size` bytes in pieces instead of the body text: `read` fills up to `length` bytes of the
//! buffer and answers how many it filled, `rewind` starts the body again (a redirect sends it anew); answering
//! false or failing to fill a piece before the end aborts the transfer.
struct ReadCallback {
	std::int64_t size = 0;
	std::function<bool(char *buffer, std::size_t length, std::size_t &filled)> read;
	std::function<bool()> rewind;
};

//! Asked between moments of the transfer (at least every 50 ms); answering false aborts it.
struct ProgressCallback {
	std::function<bool()> callback;
};

struct Error {
	//! libcurl's result code; 0 when the transfer completed.
	int code = 0;
	std::string message;
};

struct Response {
	//! 0 when no HTTP answer arrived.
	long status_code = 0;
	std::string text;
	//! Headers of the last answer (after redirects).
	Header header;
	Url url;
	Error error;
	//! Bytes of the request went out: without an answer, the server may have acted on it.
	bool request_sent = false;
	//! The body of an error answer was cut after its first ERROR_BODY_KEPT bytes; `body_bytes_cut` is how many
	//! followed when the answer announced its length, else 0.
	bool body_cut = false;
	std::uint64_t body_bytes_cut = 0;
};

//! How much of the body of an answer that is not a success a response keeps.
constexpr std::size_t ERROR_BODY_KEPT = 65536;

struct PooledTransfer;
class TrustStore;
class TransferShare;

//! Transfer handles kept between requests together with their kept-alive connections, so that a later request to
//! the same server skips the TCP and TLS handshakes, and whose handles share TLS sessions, so that a new
//! connection resumes one instead of a full handshake. Safe to share between threads; keeps at most `max_idle` idle
//! handles. The connections belong to one profile (endpoint and TLS settings): a request made for another profile
//! drops every idle one first.
class ConnectionPool {
public:
	//! A statement asks about the tables it names at once, one request each, beside the check of their schema's
	//! listing: up to this many go out together on kept connections, with no handshake to wait for.
	static constexpr size_t STATEMENT_WAVE = 33;
	//! A wave's connections and one more for the query history's report of the statement before, which goes out
	//! beside the wave: kept too, it takes none of the wave's, nor opens one.
	static constexpr size_t DEFAULT_MAX_IDLE = STATEMENT_WAVE + 1;

	explicit ConnectionPool(size_t max_idle = DEFAULT_MAX_IDLE);
	~ConnectionPool();
	ConnectionPool(const ConnectionPool &) = delete;
	ConnectionPool &operator=(const ConnectionPool &) = delete;

	//! An idle handle opened for `profile`, or a new one; never null.
	std::unique_ptr<PooledTransfer> Take(const std::string &profile);
	//! Keeps a handle after a completed transfer, unless the pool is full or moved on to another profile.
	void Give(std::unique_ptr<PooledTransfer> transfer);
	//! Grows the process's descriptor table, once, to hold the descriptors of `connections` more connections.
	//! Linux grows the table of a process with threads only after a grace period of its read-copy-update
	//! (10-20 ms), while every thread that needs a descriptor past its end waits: a wave of new connections would
	//! wait for it together. Blocks for that period when the table grows; run it beside other work.
	static void ReserveDescriptors(size_t connections);
	//! The certificates of the PEM bundle at `ca_info`, read once for every connection the pool opens while the
	//! file stays the same; null when they cannot be read, so that the TLS library reports the bundle itself.
	std::shared_ptr<const TrustStore> TrustStoreOf(const std::string &ca_info);
	//! What the handles of `profile` share while their connections are verified by `verified_by` (null: by the TLS
	//! library's own reading of the settings); null when nothing can be shared.
	std::shared_ptr<TransferShare> ShareOf(const std::string &profile,
	                                       const std::shared_ptr<const TrustStore> &verified_by);

private:
	const size_t max_idle;
	std::mutex lock;
	std::string profile;
	std::vector<std::unique_ptr<PooledTransfer>> idle;
	//! Held while the bundle is read, so that connections opened at once wait for one reading instead of each
	//! reading it (with OpenSSL 3.0 a system-sized bundle takes tens of milliseconds, more on parallel threads).
	std::mutex trust_lock;
	std::shared_ptr<const TrustStore> trust;
	//! Guarded by `lock`.
	std::shared_ptr<TransferShare> share;
	std::string share_profile;
	std::shared_ptr<const TrustStore> share_trust;
};

//! One request. Options set on it apply to every method call; each call makes one transfer of its own, on a
//! connection of its own unless a connection pool is set. Only the headers set are sent besides those HTTP needs
//! (Host, Content-Length): no Accept-Encoding, no Expect.
class Request {
public:
	Request() = default;
	//! Wipes the header values, a token among them.
	~Request();
	Request(const Request &) = delete;
	Request &operator=(const Request &) = delete;

	void SetUrl(const Url &url);
	void SetHeader(const Header &header);
	void SetTimeout(const Timeout &timeout);
	void SetRedirect(const Redirect &redirect);
	void SetSslOptions(const SslOptions &options);
	void SetBody(const Body &body);
	void SetHeaderCallback(const HeaderCallback &callback);
	void SetWriteCallback(const WriteCallback &callback);
	void SetProgressCallback(const ProgressCallback &callback);
	void SetReadCallback(const ReadCallback &callback);
	//! Shows the body of a successful answer to `observer` while it arrives; it still goes to the response text.
	void SetBodyObserver(const BodyObserver &observer);
	//! The most body bytes a successful answer may carry into the response text; a larger one fails the transfer
	//! without an answer. Zero: no limit.
	void SetBodyLimit(std::uint64_t max_bytes);
	//! Borrows a handle of `pool` for each transfer; the pool must outlive the call.
	void SetConnectionPool(ConnectionPool &pool, const std::string &profile);
	//! Whether the request may go out again on a new connection when a kept one closes before any answer (libcurl
	//! does that by itself). Default: only for GET. A request refused that second send fails without an answer.
	void SetResendable(bool resendable);

	Response Get();
	Response Post();
	Response Put();
	Response Patch();
	Response Delete();

private:
	Response Perform(const char *method, bool send_body);

	Url url;
	Header header;
	Timeout timeout {0};
	Redirect redirect;
	SslOptions ssl_options;
	Body body;
	HeaderCallback header_callback;
	WriteCallback write_callback;
	ProgressCallback progress_callback;
	ReadCallback read_callback;
	BodyObserver body_observer;
	std::uint64_t body_limit = 0;
	ConnectionPool *pool = nullptr;
	std::string pool_profile;
	//! Unset: decided by the method.
	int resendable = -1;
};

} // namespace tolvane_http
