#include "client/http/tolvane_http.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane_http {

// The handles' types have external linkage, as the pooled transfer that holds them (declared in the header) has.
struct EasyHandleDeleter {
	void operator()(CURL *handle) const {
		curl_easy_cleanup(handle);
	}
};

struct MultiHandleDeleter {
	void operator()(CURLM *handle) const {
		curl_multi_cleanup(handle);
	}
};

// A header line may hold a token: libcurl's copies of the lines are wiped before it frees them.
struct HeaderListDeleter {
	void operator()(curl_slist *list) const {
		for (auto node = list; node; node = node->next) {
			OPENSSL_cleanse(node->data, std::strlen(node->data));
		}
		curl_slist_free_all(list);
	}
};

using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiHandleDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

//! What the handles of one pool share: the TLS sessions their connections began, so that a new connection
//! resumes one (the server neither signs nor sends its chain again, the client verifies no chain again) instead of
//! a full handshake, and the addresses resolved, so that a new connection asks for no name an earlier one resolved.
class TransferShare {
public:
	//! Null when libcurl cannot make one; the handles then share nothing, as before.
	static std::shared_ptr<TransferShare> Make() {
		auto share = std::shared_ptr<TransferShare>(new TransferShare());
		auto handle = share->handle;
		if (!handle || curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, Lock) != CURLSHE_OK ||
		    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, Unlock) != CURLSHE_OK ||
		    curl_share_setopt(handle, CURLSHOPT_USERDATA, share.get()) != CURLSHE_OK ||
		    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK ||
		    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
			return nullptr;
		}
		return share;
	}
	~TransferShare() {
		curl_share_cleanup(handle);
	}
	TransferShare(const TransferShare &) = delete;
	TransferShare &operator=(const TransferShare &) = delete;

	CURLSH *Handle() const {
		return handle;
	}

private:
	TransferShare() : handle(curl_share_init()) {
	}
	static void Lock(CURL *, curl_lock_data data, curl_lock_access, void *user) {
		static_cast<TransferShare *>(user)->locks[data].lock();
	}
	static void Unlock(CURL *, curl_lock_data data, void *user) {
		static_cast<TransferShare *>(user)->locks[data].unlock();
	}

	CURLSH *const handle;
	std::mutex locks[CURL_LOCK_DATA_LAST];
};

// The multi handle holds the connection cache of its transfers, so a kept handle keeps both. The share is declared
// first so that it outlives the handles attached to it.
struct PooledTransfer {
	std::shared_ptr<TransferShare> share;
	MultiHandle multi;
	EasyHandle easy;
	std::string profile;
};

//! A CA bundle's certificates as read at one state of its file.
class TrustStore {
public:
	//! Null when the file holds nothing the TLS library can load.
	static std::shared_ptr<const TrustStore> Read(const std::string &path, const struct stat &status) {
		auto store = X509_STORE_new();
		if (!store) {
			return nullptr;
		}
		if (!X509_STORE_load_file(store, path.c_str())) {
			X509_STORE_free(store);
			return nullptr;
		}
		// As libcurl sets them on a store it loads itself for a verifying transfer without a revocation list.
		X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
		return std::shared_ptr<const TrustStore>(new TrustStore(path, status, store));
	}
	~TrustStore() {
		X509_STORE_free(store);
	}
	TrustStore(const TrustStore &) = delete;
	TrustStore &operator=(const TrustStore &) = delete;

	//! Whether the file at `path` is still the one read: same file (device and inode), size, modification time and
	//! change time; a rewrite in place that keeps the size and sets the modification time back still changes the
	//! change time, which no caller can set.
	bool ReadFrom(const std::string &path_p, const struct stat &status) const {
		return path == path_p && read.st_dev == status.st_dev && read.st_ino == status.st_ino &&
		       read.st_size == status.st_size && SameTime(read.st_mtim, status.st_mtim) &&
		       SameTime(read.st_ctim, status.st_ctim);
	}
	X509_STORE *Store() const {
		return store;
	}

private:
	static bool SameTime(const struct timespec &a, const struct timespec &b) {
		return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
	}
	TrustStore(std::string path, const struct stat &read, X509_STORE *store)
	    : path(std::move(path)), read(read), store(store) {
	}

	const std::string path;
	const struct stat read;
	X509_STORE *const store;
};

namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer write into.
struct Transfer {
	Response &response;
	const HeaderCallback &header_callback;
	const WriteCallback &write_callback;
	const BodyObserver &body_observer;
	std::uint64_t body_limit = 0;
	//! The body observer is shown the body: its text was given room for all the answer announced.
	bool observed = false;
	//! The status of the answer under way, from its status line.
	long status = 0;
	//! When the answer last began or went on (or the transfer started).
	Clock::time_point last_progress = Clock::now();
	//! A successful answer's body passed the body limit.
	bool over_limit = false;
	//! No part of the answer came for longer than the limit between progress.
	bool stalled = false;
	//! Requests this transfer began to send (a redirect or libcurl's own resend begins another).
	int requests_begun = 0;
	//! Some of the answer to the latest request arrived.
	bool answer_begun = false;
	//! A second send of an unanswered request was refused.
	bool resend_refused = false;
	//! What sends the body, when it is streamed.
	const ReadCallback *read_callback = nullptr;
	//! The first exception a callback raised, raised again once the transfer ended.
	std::exception_ptr failure = nullptr;
};

// No exception may unwind through libcurl's frames: one a callback raises (an allocation that fails among them) is
// kept, the transfer stopped with `stopped`, and the exception raised again once libcurl is left.
template <class RESULT, class BODY>
RESULT Guarded(Transfer &transfer, RESULT stopped, const BODY &body) {
	try {
		return body();
	} catch (...) {
		if (!transfer.failure) {
			transfer.failure = std::current_exception();
		}
		return stopped;
	}
}

void WipeText(std::string &text) {
	if (!text.empty()) {
		OPENSSL_cleanse(&text[0], text.size());
	}
}

// libcurl writes each request's header lines, the Authorization one among them, into buffers of its own and frees
// them as they are: every block it frees is wiped first.
void WipingFree(void *block) {
	if (block) {
		OPENSSL_cleanse(block, malloc_usable_size(block));
		std::free(block);
	}
}

void *WipingRealloc(void *block, size_t size) {
	if (!block) {
		return std::malloc(size);
	}
	auto kept = malloc_usable_size(block);
	if (size <= kept) {
		return block;
	}
	auto grown = std::malloc(size);
	if (grown) {
		std::memcpy(grown, block, kept);
		WipingFree(block);
	}
	return grown;
}

char *WipingStrdup(const char *text) {
	auto size = std::strlen(text) + 1;
	auto copy = static_cast<char *>(std::malloc(size));
	if (copy) {
		std::memcpy(copy, text, size);
	}
	return copy;
}

void *PlainMalloc(size_t size) {
	return std::malloc(size);
}

void *PlainCalloc(size_t count, size_t size) {
	return std::calloc(count, size);
}

void InitializeCurlOnce() {
	static std::once_flag once;
	std::call_once(once, [] {
		curl_global_init_mem(CURL_GLOBAL_DEFAULT, PlainMalloc, WipingFree, WipingRealloc, WipingStrdup, PlainCalloc);
	});
}

std::string_view TrimWhitespace(std::string_view text) {
	auto is_space = [](char c) {
		return c == ' ' || c == '\t' || c == '\r' || c == '\n';
	};
	while (!text.empty() && is_space(text.front())) {
		text.remove_prefix(1);
	}
	while (!text.empty() && is_space(text.back())) {
		text.remove_suffix(1);
	}
	return text;
}

//! The body length the answer announced; false when it named none readable.
bool AnnouncedLength(const Response &response, std::uint64_t &bytes) {
	auto length = response.header.find("Content-Length");
	if (length == response.header.end()) {
		return false;
	}
	char *end = nullptr;
	bytes = std::strtoull(length->second.c_str(), &end, 10);
	return end != length->second.c_str() && *end == '\0';
}

// Room for the whole announced body at once, so that a large answer is not copied again each time the text
// grows. Only a hint: an announced length that cannot be had is left to the growth as it comes. True when the room
// was had.
bool ReserveAnnouncedBody(Response &response, std::uint64_t limit) {
	std::uint64_t bytes = 0;
	if (!AnnouncedLength(response, bytes) || (limit != 0 && bytes > limit)) {
		return false;
	}
	try {
		response.text.reserve(bytes);
	} catch (std::exception &) {
		return false;
	}
	return true;
}

bool IsSuccess(long status) {
	return status >= 200 && status <= 299;
}

// An error answer is read only as far as a message shows it: the transfer stops after that.
size_t KeepErrorBody(Transfer &transfer, std::string_view piece) {
	auto &text = transfer.response.text;
	auto room = ERROR_BODY_KEPT - std::min(text.size(), ERROR_BODY_KEPT);
	text.append(piece.substr(0, std::min(room, piece.size())));
	if (piece.size() <= room) {
		return piece.size();
	}
	transfer.response.body_cut = true;
	return 0;
}

size_t ReceiveBody(char *data, size_t size, size_t count, void *user) {
	auto &transfer = *static_cast<Transfer *>(user);
	return Guarded<size_t>(transfer, 0, [&]() -> size_t {
		std::string_view piece(data, size * count);
		transfer.last_progress = Clock::now();
		if (transfer.write_callback.callback) {
			return transfer.write_callback.callback(piece) ? piece.size() : 0;
		}
		if (!IsSuccess(transfer.status)) {
			return KeepErrorBody(transfer, piece);
		}
		if (transfer.body_limit != 0 && transfer.response.text.size() + piece.size() > transfer.body_limit) {
			transfer.over_limit = true;
			return 0;
		}
		auto &text = transfer.response.text;
		if (text.empty()) {
			transfer.observed =
			    ReserveAnnouncedBody(transfer.response, transfer.body_limit) && transfer.body_observer.grew;
		}
		if (transfer.observed && text.size() + piece.size() > text.capacity()) {
			// More than announced: the text is about to move, away from what the observer reads.
			transfer.observed = false;
			transfer.body_observer.restart();
		}
		text.append(piece);
		if (transfer.observed && !transfer.body_observer.grew(text)) {
			return 0;
		}
		return piece.size();
	});
}

size_t ReceiveHeaderLine(char *data, size_t size, size_t count, void *user) {
	auto &transfer = *static_cast<Transfer *>(user);
	return Guarded<size_t>(transfer, 0, [&]() -> size_t {
		transfer.answer_begun = true;
		transfer.last_progress = Clock::now();
		std::string_view line(data, size * count);
		if (transfer.header_callback.callback && !transfer.header_callback.callback(line)) {
			return 0;
		}
		if (line.compare(0, 5, "HTTP/") == 0) {
			// Each answer of a redirect chain starts anew: the response keeps the last one's headers.
			transfer.response.header.clear();
			auto blank = line.find(' ');
			transfer.status =
			    blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
			return line.size();
		}
		auto colon = line.find(':');
		if (colon != std::string_view::npos) {
			auto name = TrimWhitespace(line.substr(0, colon));
			auto value = TrimWhitespace(line.substr(colon + 1));
			transfer.response.header[std::string(name)] = std::string(value);
		}
		return line.size();
	});
}

// Called before each request goes out on a connection. libcurl sends a request again on a new connection when a
// kept one closed before any byte of the answer; that first send may have reached the server, so a request that
// must not be repeated is stopped here instead.
int BeforeUnrepeatableRequest(void *user, char *, char *, int, int) {
	auto &transfer = *static_cast<Transfer *>(user);
	if (transfer.requests_begun > 0 && !transfer.answer_begun) {
		transfer.resend_refused = true;
		return CURL_PREREQFUNC_ABORT;
	}
	transfer.requests_begun++;
	transfer.answer_begun = false;
	return CURL_PREREQFUNC_OK;
}

size_t SendBodyPiece(char *buffer, size_t size, size_t count, void *user) {
	auto &transfer = *static_cast<Transfer *>(user);
	return Guarded<size_t>(transfer, CURL_READFUNC_ABORT, [&]() -> size_t {
		size_t filled = 0;
		if (!transfer.read_callback->read(buffer, size * count, filled)) {
			return CURL_READFUNC_ABORT;
		}
		return filled;
	});
}

int RewindBody(void *user, curl_off_t offset, int origin) {
	auto &transfer = *static_cast<Transfer *>(user);
	return Guarded<int>(transfer, CURL_SEEKFUNC_FAIL, [&]() -> int {
		auto &callback = *transfer.read_callback;
		if (offset != 0 || origin != SEEK_SET || !callback.rewind) {
			return CURL_SEEKFUNC_CANTSEEK;
		}
		return callback.rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
	});
}

// How often a transfer in progress asks its progress callback whether to go on.
constexpr int PROGRESS_SLICE_MS = 50;

void AppendHeaderLine(HeaderList &list, const std::string &line) {
	auto extended = curl_slist_append(list.get(), line.c_str());
	if (!extended) {
		throw std::bad_alloc();
	}
	list.release();
	list.reset(extended);
}

// The request's own headers and no others: "Name:" removes a header libcurl would add by itself (Accept: */*,
// Expect: 100-continue before a large body, a form Content-Type).
HeaderList BuildHeaderList(const Header &header, bool send_body) {
	HeaderList list;
	for (auto &entry : header) {
		// "Name;" is libcurl's way of sending a header with an empty value.
		auto line = entry.second.empty() ? entry.first + ";" : entry.first + ": " + entry.second;
		AppendHeaderLine(list, line);
		WipeText(line);
	}
	AppendHeaderLine(list, "Expect:");
	if (header.find("Accept") == header.end()) {
		AppendHeaderLine(list, "Accept:");
	}
	if (send_body && header.find("Content-Type") == header.end()) {
		AppendHeaderLine(list, "Content-Type:");
	}
	return list;
}

// Runs the transfer in slices so that the progress callback can stop it within one slice, even while nothing
// arrives (libcurl's own progress function may stay silent for a second), and so that a wait without progress
// longer than `stall_limit` (when not zero) ends it.
CURLcode RunTransfer(PooledTransfer &pooled, Transfer &transfer, const ProgressCallback &progress,
                     std::chrono::milliseconds stall_limit) {
	auto &multi = pooled.multi;
	auto curl = pooled.easy.get();
	if (curl_multi_add_handle(multi.get(), curl) != CURLM_OK) {
		return CURLE_OUT_OF_MEMORY;
	}
	CURLcode result = CURLE_OK;
	while (true) {
		int running = 0;
		if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
			result = CURLE_RECV_ERROR;
			break;
		}
		if (running == 0) {
			int pending = 0;
			auto message = curl_multi_info_read(multi.get(), &pending);
			result = message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
			break;
		}
		if (progress.callback && !progress.callback()) {
			result = CURLE_ABORTED_BY_CALLBACK;
			break;
		}
		if (stall_limit.count() > 0 && Clock::now() - transfer.last_progress > stall_limit) {
			transfer.stalled = true;
			result = CURLE_OPERATION_TIMEDOUT;
			break;
		}
		curl_multi_poll(multi.get(), nullptr, 0, PROGRESS_SLICE_MS, nullptr);
	}
	curl_multi_remove_handle(multi.get(), curl);
	return result;
}

std::string FailureMessage(const Transfer &transfer, CURLcode result, const char *error_buffer,
                           const Timeout &timeout) {
	if (transfer.over_limit) {
		return "the answer passed " + std::to_string(transfer.body_limit) + " bytes, the most this request reads";
	}
	if (transfer.stalled) {
		return "no part of the answer arrived for " + std::to_string(timeout.ms.count()) + " ms";
	}
	return error_buffer[0] ? error_buffer : curl_easy_strerror(result);
}

// Verifies the server against the pool's trust store instead of a store the connection would read anew.
CURLcode UseTrustStore(CURL *, void *ssl_context, void *trust) {
	auto store = static_cast<const TrustStore *>(trust)->Store();
	return SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX *>(ssl_context), store) ? CURLE_OK
	                                                                                  : CURLE_SSL_CERTPROBLEM;
}

std::unique_ptr<PooledTransfer> NewTransfer(const std::string &profile) {
	auto transfer = std::unique_ptr<PooledTransfer>(
	    new PooledTransfer {nullptr, MultiHandle(curl_multi_init()), EasyHandle(curl_easy_init()), profile});
	if (!transfer->multi || !transfer->easy) {
		return nullptr;
	}
	return transfer;
}

// Where the request goes, the longest it may take and the headers it carries; libcurl words its failures into
// `error_buffer`.
void SetTarget(CURL *curl, const Url &url, const Timeout &timeout, const HeaderList &header_list, char *error_buffer) {
	curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
	curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
	curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
	curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout.between_progress ? 0L : static_cast<long>(timeout.ms.count()));
	curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
}

void SetRedirects(CURL *curl, const Redirect &redirect) {
	curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, redirect.follow ? 1L : 0L);
	curl_easy_setopt(curl, CURLOPT_MAXREDIRS, redirect.maximum);
	curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, redirect.credentials_to_other_hosts ? 1L : 0L);
	curl_easy_setopt(curl, CURLOPT_POSTREDIR, redirect.post_stays_post ? CURL_REDIR_POST_ALL : 0L);
	curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, redirect.https_only ? "https" : "http,https");
}

// How the server is verified. Answers the pool's trust store that the connection is verified against, null when
// the TLS library reads the settings itself.
std::shared_ptr<const TrustStore> SetVerification(CURL *curl, const SslOptions &ssl_options, ConnectionPool *pool) {
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, ssl_options.verify_peer ? 1L : 0L);
	curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, ssl_options.verify_host ? 2L : 0L);
	curl_easy_setopt(curl, CURLOPT_SSL_ENABLE_ALPN, ssl_options.enable_alpn ? 1L : 0L);
	std::shared_ptr<const TrustStore> trust;
	if (pool && ssl_options.verify_peer && !ssl_options.ca_info.empty()) {
		trust = pool->TrustStoreOf(ssl_options.ca_info);
	}
	if (trust) {
		// libcurl reads no bundle of its own, and the server is verified against the pool's store alone (not
		// libcurl's built-in CA folder either).
		curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
		curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
		curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, UseTrustStore);
		curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, trust.get());
	} else if (!ssl_options.ca_info.empty()) {
		// libcurl's built-in CA folder would otherwise stay trusted beside the configured bundle.
		curl_easy_setopt(curl, CURLOPT_CAINFO, ssl_options.ca_info.c_str());
		curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
	}
	return trust;
}

// Has the handle share the TLS sessions and resolved names of the pool's handles verified as it is.
void ShareWithPool(PooledTransfer &handle, ConnectionPool &pool, const std::string &profile,
                   const std::shared_ptr<const TrustStore> &trust) {
	// Attached before the handle lets go of its last share, which may end with it.
	auto share = pool.ShareOf(profile, trust);
	curl_easy_setopt(handle.easy.get(), CURLOPT_SHARE, share ? share->Handle() : nullptr);
	handle.share = std::move(share);
}

void SetReceivers(CURL *curl, Transfer &transfer) {
	curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ReceiveBody);
	curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
	curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, ReceiveHeaderLine);
	curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
}

// The method, and whether libcurl may send the request again by itself when a kept connection closes before any
// answer (unset: only a GET).
void SetMethod(CURL *curl, const char *method, int resendable, Transfer &transfer) {
	if (std::string_view(method) == "GET") {
		curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
	} else if (std::string_view(method) != "POST") {
		curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
	}
	if (resendable == 0 || (resendable < 0 && std::string_view(method) != "GET")) {
		curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, BeforeUnrepeatableRequest);
		curl_easy_setopt(curl, CURLOPT_PREREQDATA, &transfer);
	}
}

// The body: read in pieces while it is sent when a read callback is set, else the body's text.
void SetRequestBody(CURL *curl, const Body &body, const ReadCallback &read_callback, Transfer &transfer) {
	if (read_callback.read) {
		curl_easy_setopt(curl, CURLOPT_POST, 1L);
		curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(read_callback.size));
		transfer.read_callback = &read_callback;
		curl_easy_setopt(curl, CURLOPT_READFUNCTION, SendBodyPiece);
		curl_easy_setopt(curl, CURLOPT_READDATA, &transfer);
		curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, RewindBody);
		curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer);
	} else {
		curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.text.size()));
		curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.text.data());
	}
}

// Where the request went last (after redirects) and whether any of it went out.
void ReadWhatWasSent(CURL *curl, const Transfer &transfer, const Url &url, Response &response) {
	char *effective_url = nullptr;
	curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective_url);
	response.url = effective_url ? effective_url : url;
	long request_bytes = 0;
	curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
	response.request_sent = request_bytes > 0 || transfer.requests_begun > 0;
}

// The answer's status, or why there is no answer; true when the transfer completed.
bool ReadAnswer(CURL *curl, const Transfer &transfer, CURLcode result, const char *error_buffer, const Timeout &timeout,
                Response &response) {
	if (transfer.resend_refused) {
		response.error = {CURLE_GOT_NOTHING, "the connection closed before any answer (the request was not sent "
		                                     "again)"};
		return false;
	}
	if (response.body_cut && result == CURLE_WRITE_ERROR) {
		// An error answer read as far as it is kept: the answer stands, its connection does not.
		curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status_code);
		std::uint64_t announced = 0;
		if (AnnouncedLength(response, announced) && announced > response.text.size()) {
			response.body_bytes_cut = announced - response.text.size();
		}
		return false;
	}
	if (result != CURLE_OK) {
		// A broken transfer is no answer, even when a status line had arrived before it broke.
		response.status_code = 0;
		response.error = {result, FailureMessage(transfer, result, error_buffer, timeout)};
		return false;
	}
	curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status_code);
	return true;
}

} // namespace

ConnectionPool::ConnectionPool(size_t max_idle) : max_idle(max_idle) {
}

ConnectionPool::~ConnectionPool() = default;

std::unique_ptr<PooledTransfer> ConnectionPool::Take(const std::string &wanted_profile) {
	InitializeCurlOnce();
	std::vector<std::unique_ptr<PooledTransfer>> dropped;
	{
		std::lock_guard<std::mutex> guard(lock);
		if (profile != wanted_profile) {
			// Connections opened for another endpoint or trust settings must not carry this profile's requests.
			dropped.swap(idle);
			profile = wanted_profile;
		}
		if (!idle.empty()) {
			auto transfer = std::move(idle.back());
			idle.pop_back();
			return transfer;
		}
	}
	return NewTransfer(wanted_profile);
}

void ConnectionPool::Give(std::unique_ptr<PooledTransfer> transfer) {
	if (!transfer) {
		return;
	}
	// Forget the finished transfer's options (they point at its buffers); the connections stay.
	curl_easy_reset(transfer->easy.get());
	std::lock_guard<std::mutex> guard(lock);
	if (transfer->profile == profile && idle.size() < max_idle) {
		idle.push_back(std::move(transfer));
	}
}

void ConnectionPool::ReserveDescriptors(size_t connections) {
	// A connection holds its socket and the pair of descriptors its multi handle is woken through.
	constexpr int DESCRIPTORS_PER_CONNECTION = 3;
	auto lowest_free = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (lowest_free < 0) {
		return;
	}
	// The lowest free descriptor from that number on: no descriptor in use is touched, and the table never shrinks.
	auto past_them =
	    fcntl(lowest_free, F_DUPFD_CLOEXEC, lowest_free + DESCRIPTORS_PER_CONNECTION * static_cast<int>(connections));
	if (past_them >= 0) {
		close(past_them);
	}
	close(lowest_free);
}

std::shared_ptr<TransferShare> ConnectionPool::ShareOf(const std::string &wanted_profile,
                                                       const std::shared_ptr<const TrustStore> &verified_by) {
	std::lock_guard<std::mutex> guard(lock);
	if (!share || share_profile != wanted_profile || share_trust != verified_by) {
		// A session resumed skips the chain's verification: one verified by another profile's trust, or by a
		// bundle since changed, must not stand for this one.
		share = TransferShare::Make();
		share_profile = wanted_profile;
		share_trust = verified_by;
	}
	return share;
}

std::shared_ptr<const TrustStore> ConnectionPool::TrustStoreOf(const std::string &ca_info) {
	InitializeCurlOnce();
	struct stat status;
	if (stat(ca_info.c_str(), &status) != 0) {
		return nullptr;
	}
	std::lock_guard<std::mutex> guard(trust_lock);
	if (!trust || !trust->ReadFrom(ca_info, status)) {
		trust = TrustStore::Read(ca_info, status);
	}
	return trust;
}

bool CaseInsensitiveCompare::operator()(const std::string &a, const std::string &b) const noexcept {
	return strcasecmp(a.c_str(), b.c_str()) < 0;
}

void Request::SetUrl(const Url &url_p) {
	url = url_p;
}

Request::~Request() {
	for (auto &entry : header) {
		WipeText(entry.second);
	}
}

void Request::SetHeader(const Header &header_p) {
	header = header_p;
}

void Request::SetTimeout(const Timeout &timeout_p) {
	timeout = timeout_p;
}

void Request::SetRedirect(const Redirect &redirect_p) {
	redirect = redirect_p;
}

void Request::SetSslOptions(const SslOptions &options) {
	ssl_options = options;
}

void Request::SetBody(const Body &body_p) {
	body = body_p;
}

void Request::SetHeaderCallback(const HeaderCallback &callback) {
	header_callback = callback;
}

void Request::SetWriteCallback(const WriteCallback &callback) {
	write_callback = callback;
}

void Request::SetProgressCallback(const ProgressCallback &callback) {
	progress_callback = callback;
}

void Request::SetReadCallback(const ReadCallback &callback) {
	read_callback = callback;
}

void Request::SetBodyObserver(const BodyObserver &observer) {
	body_observer = observer;
}

void Request::SetBodyLimit(std::uint64_t max_bytes) {
	body_limit = max_bytes;
}

void Request::SetConnectionPool(ConnectionPool &pool_p, const std::string &profile) {
	pool = &pool_p;
	pool_profile = profile;
}

void Request::SetResendable(bool resendable_p) {
	resendable = resendable_p ? 1 : 0;
}

Response Request::Get() {
	return Perform("GET", false);
}

Response Request::Post() {
	return Perform("POST", true);
}

Response Request::Put() {
	return Perform("PUT", true);
}

Response Request::Patch() {
	return Perform("PATCH", true);
}

Response Request::Delete() {
	return Perform("DELETE", !body.text.empty());
}

Response Request::Perform(const char *method, bool send_body) {
	InitializeCurlOnce();
	Response response;
	auto handle = pool ? pool->Take(pool_profile) : NewTransfer(std::string());
	if (!handle) {
		response.error = {CURLE_FAILED_INIT, "cannot create an HTTP transfer"};
		return response;
	}
	auto curl = handle->easy.get();
	auto header_list = BuildHeaderList(header, send_body);
	Transfer transfer {response, header_callback, write_callback, body_observer, body_limit};
	if (body_observer.restart) {
		body_observer.restart();
	}
	char error_buffer[CURL_ERROR_SIZE] = {0};
	SetTarget(curl, url, timeout, header_list, error_buffer);
	SetRedirects(curl, redirect);
	// Held until the transfer ends: the connections' verification reads it.
	auto trust = SetVerification(curl, ssl_options, pool);
	if (pool) {
		ShareWithPool(*handle, *pool, pool_profile, trust);
	}
	SetReceivers(curl, transfer);
	SetMethod(curl, method, resendable, transfer);
	if (send_body) {
		SetRequestBody(curl, body, read_callback, transfer);
	}

	auto result = RunTransfer(*handle, transfer, progress_callback,
	                          timeout.between_progress ? timeout.ms : std::chrono::milliseconds(0));
	if (transfer.observed && (result != CURLE_OK || transfer.failure)) {
		// The body shown is no answer, and its text may go before the caller sees it.
		body_observer.restart();
	}
	if (transfer.failure) {
		std::rethrow_exception(transfer.failure);
	}
	ReadWhatWasSent(curl, transfer, url, response);
	// Only a transfer that completed leaves its connection in a known state for the next request.
	if (ReadAnswer(curl, transfer, result, error_buffer, timeout, response) && pool) {
		pool->Give(std::move(handle));
	}
	return response;
}

} // namespace tolvane_http
