#pragma once

// A stand-in for the service on 127.0.0.1 that gives every request the one answer it holds, and a session of the
// REST client pointed at it; the targets that read the service's answers put the fuzzer's bytes into that answer.

#include "client/rest/tolvane_session.hpp"
#include "client/secrets/tolvane_attach_credential.hpp"
#include "client/secrets/tolvane_secret.hpp"
#include "scan/tolvane_scan_caches.hpp"

#include "duckdb.hpp"
#include "duckdb/common/exception.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace tolvane_fuzz {

struct LoopbackAnswer {
	int status = 200;
	std::string content_type = "application/json";
	//! The Content-Length to declare; none for an answer that the closed connection ends.
	bool with_length = true;
	//! Declares one byte more than the body holds, so that the answer breaks off.
	bool short_of_its_length = false;
	std::string body;
};

inline void WriteAll(int fd, const std::string &bytes) {
	size_t written = 0;
	while (written < bytes.size()) {
		auto count = send(fd, bytes.data() + written, bytes.size() - written, MSG_NOSIGNAL);
		if (count <= 0) {
			return;
		}
		written += static_cast<size_t>(count);
	}
}

// Reads the request's head and as much body as it declares.
inline void ReadRequest(int fd) {
	std::string request;
	char buffer[4096];
	size_t head_end = std::string::npos;
	size_t wanted = 0;
	while (head_end == std::string::npos || request.size() < head_end + 4 + wanted) {
		auto count = recv(fd, buffer, sizeof(buffer), 0);
		if (count <= 0) {
			return;
		}
		request.append(buffer, static_cast<size_t>(count));
		if (head_end == std::string::npos && (head_end = request.find("\r\n\r\n")) != std::string::npos) {
			auto length = request.find("Content-Length: ");
			wanted = length < head_end ? std::stoul(request.substr(length + 16)) : 0;
		}
	}
}

// One connection at a time, each closed after its answer, from a thread of its own.
class LoopbackServer {
public:
	LoopbackServer() {
		listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address {};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		if (bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0 || listen(listener, 16) != 0 ||
		    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
			std::perror("loopback server");
			std::exit(1);
		}
		port = ntohs(address.sin_port);
		std::thread([this] { Serve(); }).detach();
	}

	void Set(LoopbackAnswer next) {
		std::lock_guard<std::mutex> guard(lock);
		answer = std::move(next);
	}

	int port = 0;

private:
	void Serve() {
		while (true) {
			int connection = accept(listener, nullptr, nullptr);
			if (connection < 0) {
				continue;
			}
			int on = 1;
			setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
			ReadRequest(connection);
			LoopbackAnswer current;
			{
				std::lock_guard<std::mutex> guard(lock);
				current = answer;
			}
			std::string head = "HTTP/1.1 " + std::to_string(current.status) +
			                   " Answer\r\nContent-Type: " + current.content_type + "\r\nConnection: close\r\n";
			if (current.with_length) {
				auto declared = current.body.size() + (current.short_of_its_length ? 1 : 0);
				head += "Content-Length: " + std::to_string(declared) + "\r\n";
			}
			WriteAll(connection, head + "\r\n");
			// Two writes, so that the reader also sees a line cut between two pieces.
			auto half = current.body.size() / 2;
			WriteAll(connection, current.body.substr(0, half));
			WriteAll(connection, current.body.substr(half));
			shutdown(connection, SHUT_WR);
			close(connection);
		}
	}

	int listener = -1;
	std::mutex lock;
	LoopbackAnswer answer;
};

// The server and a session over plain http to it, made once per process.
struct LoopbackService {
	LoopbackService() : database(nullptr) {
		duckdb::TolvaneSecretFields fields;
		fields.endpoint = "http://127.0.0.1:" + std::to_string(server.port);
		fields.token = duckdb::SecureBuffer("fuzz-token", 10);
		fields.insecure = true;
		fields.insecure_accept_risk = true;
		auto credential = duckdb::make_uniq<duckdb::TolvaneAttachCredential>(*database.instance, "fuzz", "memory",
		                                                                     std::move(fields), true, "lake");
		session = duckdb::make_uniq<duckdb::TolvaneSession>(std::move(credential), 10000, "", true,
		                                                    duckdb::make_uniq<duckdb::TolvaneScanCaches>());
	}

	static LoopbackService &Get() {
		static LoopbackService service;
		return service;
	}

	LoopbackServer server;
	duckdb::DuckDB database;
	duckdb::unique_ptr<duckdb::TolvaneSession> session;
};

// Runs one call of the client; its refusals are the engine's exceptions and the JSON library's errors.
template <class CALL>
void RunRefusing(const CALL &call) {
	try {
		call();
	} catch (duckdb::Exception &) {
	} catch (nlohmann::json::exception &) {
	}
}

} // namespace tolvane_fuzz
