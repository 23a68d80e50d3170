#!/usr/bin/env python3
"""A local HTTPS simulator of the hosted service, for tests and the sample session.

It listens on a free loopback port with a certificate of the test CA (scripts/tolvane_test_ca.py), copied into a
private directory; object storage (presigned URLs) listens on a second port. It prints one JSON line ({"endpoint",
"port", "ca_file", "object_storage", "state_dir"}) on standard output once it serves, and stops when its
standard input closes or on SIGTERM.

As the service would, it answers 405 to an unknown method on a known path and a 400 JSON error to a request body
that does not fit; sign-files, staging and commit check what they are given (tolvane_service_catalog), and object
storage refuses a PUT that carries an Authorization header.

Tests steer it through its control interface under /_sim/ (not part of the service):
  GET  /_sim/counters   requests received per "METHOD /path" (object storage: "OBJECT METHOD /path"; control
                        requests not counted)
  GET  /_sim/requests   the requests received, in order: method, path, query, headers, body (object storage's:
                        its length only, as body_bytes; the object itself is in storage), connection
                        ("service 3", "object_storage 4": connections numbered in the order they came), resumed
                        (whether its connection's TLS handshake resumed an earlier session), received
                        (before the transport's delays) and answered (when its answer began to leave; the
                        simulator's monotonic clock, in seconds)
  GET  /_sim/statements the statements /queries/run received (see tolvane_service_statements)
  GET  /_sim/history    the query-history records, in the order of their starts: {"query_id", "catalog_id",
                        "text"}, and once finished also "status", "duration_ms" and "message" (when sent)
  POST /_sim/reset      forget counters, requests, faults, catalogs and configuration
  POST /_sim/reset-counters  forget counters and requests only
  POST /_sim/faults     add fault rules: {"faults": [{"method", "path", "status", "body", "headers",
                        "delay_seconds", "until", "hold", "times", "after", "drop", "break_body"}]}; a rule matches a
                        request whose method (or "*") and path (exact, or a prefix ending in "*") fit, answers in
                        its place, and is used up after `times` matches (default 1; 0 means forever), once it let
                        its first `skip` matches (default 0) be answered as usual; "status":
                        null only delays; "until": ["METHOD /path", ...] ends the delay early once requests of all
                        those names were received (a name ending in "*" stands for every path it begins);
                        "hold": a name holds the request (at most "delay_seconds", 60 when not given) until
                        POST /_sim/release names it;
                        "after": true applies the request first (the fault answers an operation that happened);
                        "drop": true closes the connection without an answer;
                        "break_body": n sends the status line, the headers (with the whole body's length) and n
                        bytes of the body, then closes the connection; "body_repeat": n sends the body n times
                        over (a large answer without a large control request); "body_base64": the body as bytes
                        (any, not only UTF-8 text), in place of "body"; "pause_body": n sends the status line, the
                        headers (with the whole body's length) and n bytes of the body, then marks the request
                        "paused" in GET /_sim/requests and holds the rest as "hold" holds an answer (until released,
                        at most "delay_seconds")
  POST /_sim/release    let go of held requests: {"holds": [name, ...]} (also those that come later)
  POST /_sim/wait       {"requests": ["METHOD /path", ...], "seconds": n}: answers {"received": true} once requests of
                        all those names were received, {"received": false} after n seconds (default 60)
  POST /_sim/changes    {"after": v, "seconds": n}: answers {"version": w}, the count of the service's changes (a
                        request received, an answer made, rows of a statement sent), once it is past v, or after n
                        seconds (default 60); without "after", at once: a test waits on it instead of looking again
                        and again
  POST /_sim/object     store an object: {"path", "body_base64", "content_encoding"}; answers {"url"}, a
                        presigned GET URL (the object is served with its Content-Encoding, as stored)
  POST /_sim/load       load catalogs, schemas, tables and views (see tolvane_service_catalog)
  GET  /_sim/catalogs   the ids of what is loaded, by name
  POST /_sim/config     change the service's behaviour (see CatalogService.config) and of the transport:
                        "compress" (gzip answers when the request accepts gzip), "chunked" (answers in chunks of
                        "chunk_bytes", without Content-Length), "chunk_delay_seconds" (a pause before each chunk),
                        "request_delay_seconds" (a pause before every answer, as a round trip would cost) and
                        "connection_delay_seconds" (one more before a new connection's first answer, as its TCP and
                        TLS handshakes would cost); control requests are not delayed; "service_keep_alive" false
                        closes every service connection after its answer (Connection: close)
  GET  /_sim/connections  new connections per server ("service", "object_storage") since the last reset of the
                        counters; a connection whose first request is a control request is not counted
  GET  /_sim/object-bytes  body bytes object storage sent per object path since the last reset of the counters
  POST /_sim/tokens     replace the accepted bearer tokens: {"tokens": [{"token", "principal_id", "role_id"}]};
                        every service route answers 401 to others (default: "sim-token", principal 1, role 1)
  POST /_sim/policy     replace the client execution policy that GET /federation/policy answers
  GET  /_sim/plain-listener  a plain-http listener to redirect reads to (tolvane_sim_plain_listener)
"""
import _thread
import argparse
import base64
import fnmatch
import gc
import gzip
import itertools
import json
import os
import re
import shutil
import signal
import ssl
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from tolvane_object_store import ObjectStore
from tolvane_service_auth import AccessService
from tolvane_service_catalog import CatalogService
from tolvane_service_statements import StatementService, write_stream
from tolvane_sim_answer import Answer
from tolvane_sim_plain_listener import PlainListener

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from tolvane_test_ca import make_test_ca  # noqa: E402


def make_private_directory(parent=None):
    """A fresh 0700 directory below one that nobody else may write to (never under /tmp: a CA there could be
    swapped by another user, and the extension refuses such a bundle)."""
    parent = parent or os.path.join(os.path.expanduser("~"), ".cache", "tolvane-sim")
    os.makedirs(parent, mode=0o700, exist_ok=True)
    return tempfile.mkdtemp(prefix="run-", dir=parent)


class FaultPlan:
    """Answers that replace the service's for matching requests."""

    HOLD_SECONDS = 60

    def __init__(self):
        self._lock = threading.Condition()
        self._rules = []
        self._released = set()

    def add(self, rules):
        with self._lock:
            for rule in rules:
                self._rules.append(dict({"method": "*", "times": 1, "status": 500, "body": "",
                                         "headers": {}, "delay_seconds": 0, "until": None, "hold": None,
                                         "after": False, "drop": False, "break_body": None, "body_repeat": 1,
                                         "body_base64": None, "pause_body": None, "skip": 0}, **rule))

    def clear(self):
        with self._lock:
            self._rules.clear()
            self._released.clear()

    def release(self, holds):
        with self._lock:
            self._released.update(holds)
            self._lock.notify_all()

    def hold(self, fault):
        """Holds the request of a rule with "hold" until a test releases it, at most its delay."""
        deadline = time.monotonic() + (fault["delay_seconds"] or self.HOLD_SECONDS)
        with self._lock:
            while fault["hold"] not in self._released:
                left = deadline - time.monotonic()
                if left <= 0:
                    return
                self._lock.wait(left)

    def take(self, method, path):
        with self._lock:
            for rule in self._rules:
                if rule["method"] not in ("*", method) or not fnmatch.fnmatchcase(path, rule["path"]):
                    continue
                if rule["skip"] > 0:
                    rule["skip"] -= 1
                    continue
                if rule["times"] == 1:
                    self._rules.remove(rule)
                elif rule["times"] > 1:
                    rule["times"] -= 1
                return dict(rule)
        return None


# The connection the serving thread answers on (one thread per connection), and the request it is answering;
# connections are numbered for the simulator's whole life, so that a kept one is not named like a later new one.
_serving = threading.local()
_connection_serials = itertools.count(1)


class RequestLog:
    """What the service received, for tests to assert on; each request also names its connection ("service 3":
    the third new connection to the service) and when it was received and answered (seconds on the simulator's
    monotonic clock), so that tests can see which requests shared a connection or overlapped."""

    def __init__(self):
        self._lock = threading.Condition()
        self.counters = {}
        self.requests = []
        self.version = 0

    def record(self, method, path, query, headers, body, body_as_text=True):
        with self._lock:
            key = f"{method} {path}"
            self.counters[key] = self.counters.get(key, 0) + 1
            entry = {"method": method, "path": path, "query": query, "headers": dict(headers),
                     **({"body": body.decode("utf-8", "replace")} if body_as_text else {"body_bytes": len(body)}),
                     "connection": getattr(_serving, "connection", None),
                     "resumed": getattr(_serving, "resumed", None),
                     "received": getattr(_serving, "arrived", None) or time.monotonic(), "answered": None}
            self.requests.append(entry)
            _serving.entry = entry
            self.version += 1
            self._lock.notify_all()

    def changed(self):
        """Notes a change of what tests can see (an answer made, rows sent) for those waiting on one."""
        with self._lock:
            self.version += 1
            self._lock.notify_all()

    def wait_change(self, after, seconds):
        """The count of changes once it is past `after` (at once when None), or after `seconds`."""
        deadline = time.monotonic() + seconds
        with self._lock:
            while after is not None and self.version <= after:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(left)
            return self.version

    def wait_for(self, requests, seconds):
        """Waits `seconds`, or less once requests of every name given ("METHOD /path") have been received; true
        when they were."""
        deadline = time.monotonic() + seconds
        with self._lock:
            while not (requests and all(self._received(request) for request in requests)):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(left)
            return True

    def _received(self, name):
        if name.endswith("*"):
            return any(key.startswith(name[:-1]) for key in self.counters)
        return name in self.counters

    @staticmethod
    def answered():
        """Stamps the request this thread is about to answer (before the client can have its answer)."""
        entry, _serving.entry = getattr(_serving, "entry", None), None
        if entry is not None:
            entry["answered"] = time.monotonic()

    def clear(self):
        with self._lock:
            self.counters.clear()
            self.requests.clear()

    def snapshot(self):
        with self._lock:
            return {"counters": dict(self.counters), "requests": list(self.requests)}


class Simulator:
    """The service's routes; endpoints are added as (method, pattern, handler)."""

    DEFAULT_TRANSPORT = {"compress": False, "chunked": False, "chunk_bytes": 16384, "chunk_delay_seconds": 0,
                         "request_delay_seconds": 0, "connection_delay_seconds": 0, "service_keep_alive": True}

    def __init__(self, state_dir):
        self.transport = dict(self.DEFAULT_TRANSPORT)
        self.faults = FaultPlan()
        self.plain_listener = PlainListener()
        self.log = RequestLog()
        self.connections = Tally()
        self.object_bytes = Tally()
        self.routes = []
        self.store = ObjectStore(os.path.join(state_dir, "objects"))
        self.catalog = CatalogService(self, self.store, os.path.join(state_dir, "written"))
        self.statements = StatementService(self, self.catalog)
        self.access = AccessService(self)

    def route(self, method, pattern, handler):
        """A "*" in `pattern` stands for one path segment."""
        self.routes.append((method, re.compile(re.escape(pattern).replace(r"\*", "[^/]+")), handler))

    def handle(self, method, path, query, headers, body):
        if path.startswith("/_sim/"):
            return self.control(method, path, body)
        self.log.record(method, path, query, headers, body)
        try:
            return self.answer_with_faults(self.faults.take(method, path),
                                           lambda: self.dispatch(method, path, query, headers, body))
        finally:
            self.log.changed()

    def handle_object(self, method, path, query, headers, body):
        """A request to object storage: counted as "OBJECT <method> <path>", faults match that method too."""
        # A body here is an object's bytes: as text in every answer to /_sim/requests, the uploads of a large insert
        # would cost the simulator and the tests more than the insert.
        self.log.record("OBJECT " + method, path, query, headers, body, body_as_text=False)

        def serve_object():
            status, answer_headers, answer_body = self.store.handle(method, path, query, headers, body)
            if method == "GET":
                self.object_bytes.add(path, len(answer_body))
            return Answer(status, answer_body, answer_headers)

        try:
            return self.answer_with_faults(self.faults.take("OBJECT " + method, path), serve_object)
        finally:
            self.log.changed()

    def answer_with_faults(self, fault, serve):
        if not fault:
            return serve()
        if fault["pause_body"] is not None:
            pass  # held within the body instead
        elif fault["hold"] is not None:
            self.faults.hold(fault)
        else:
            self.log.wait_for(fault["until"], fault["delay_seconds"])
        replaced = fault["status"] is not None or fault["drop"]
        applied = serve() if fault["after"] or not replaced else None
        body = base64.b64decode(fault["body_base64"]) if fault["body_base64"] is not None else fault["body"]
        answer = Answer(fault["status"] or 500, body * fault["body_repeat"], fault["headers"]) if replaced \
            else applied
        answer.drop, answer.break_body = fault["drop"], fault["break_body"]
        if fault["pause_body"] is not None:
            answer.pause_body, answer.pause = fault["pause_body"], self._pause(fault)
        return answer

    def _pause(self, fault):
        """What holds the rest of the body of the request being answered, once it was marked paused."""
        entry = getattr(_serving, "entry", None)

        def pause():
            if entry is not None:
                entry["paused"] = True
            self.log.changed()
            self.faults.hold(fault)
        return pause

    def dispatch(self, method, path, query, headers, body):
        known_path = False
        for route_method, pattern, handler in self.routes:
            if not pattern.fullmatch(path):
                continue
            known_path = True
            if route_method != method:
                continue
            if self.access.caller(headers) is None:
                return self.access.unauthorized()
            try:
                return handler(path=path, query=query, headers=headers, body=body)
            except (ValueError, KeyError, TypeError, AttributeError) as error:
                return Answer.error(400, "MALFORMED_REQUEST", f"the request body does not fit: {error!r}")
        if known_path:
            return Answer.error(405, "METHOD_NOT_ALLOWED", f"{method} is not allowed on {path}")
        return Answer.error(404, "NOT_FOUND", f"no route for {method} {path}")

    def control(self, method, path, body):
        if method == "POST" and path in ("/_sim/reset", "/_sim/reset-counters"):
            self.connections.clear()
            self.object_bytes.clear()
        if method == "GET" and path == "/_sim/connections":
            return Answer.json(200, self.connections.snapshot())
        if method == "GET" and path == "/_sim/object-bytes":
            return Answer.json(200, self.object_bytes.snapshot())
        if method == "GET" and path == "/_sim/counters":
            return Answer.json(200, self.log.snapshot()["counters"])
        if method == "GET" and path == "/_sim/requests":
            return Answer.json(200, self.log.snapshot()["requests"])
        if method == "GET" and path == "/_sim/statements":
            return Answer.json(200, self.statements.received())
        if method == "GET" and path == "/_sim/history":
            return Answer.json(200, self.catalog.history_records())
        if method == "GET" and path == "/_sim/plain-listener":
            return Answer.json(200, self.plain_listener.describe())
        if method == "POST" and path == "/_sim/reset":
            self.plain_listener.clear()
            self.log.clear()
            self.faults.clear()
            self.transport.clear()
            self.transport.update(self.DEFAULT_TRANSPORT)
            self.catalog.clear()
            self.statements.clear()
            self.access.clear()
            return Answer.json(200, {})
        if method == "POST" and path == "/_sim/reset-counters":
            self.log.clear()
            return Answer.json(200, {})
        if method == "POST" and path == "/_sim/faults":
            self.faults.add(json.loads(body or b"{}").get("faults", []))
            return Answer.json(200, {})
        if method == "POST" and path == "/_sim/release":
            self.faults.release(json.loads(body).get("holds", []))
            return Answer.json(200, {})
        if method == "POST" and path == "/_sim/wait":
            asked = json.loads(body)
            return Answer.json(200, {"received": self.log.wait_for(asked["requests"], asked.get("seconds", 60))})
        if method == "POST" and path == "/_sim/changes":
            asked = json.loads(body)
            return Answer.json(200, {"version": self.log.wait_change(asked.get("after"), asked.get("seconds", 60))})
        if method == "POST" and path == "/_sim/load":
            return Answer.json(200, self.catalog.load(json.loads(body)))
        if method == "GET" and path == "/_sim/catalogs":
            with self.catalog.lock:
                return Answer.json(200, self.catalog.describe())
        if method == "POST" and path == "/_sim/config":
            settings = json.loads(body)
            self.transport.update({k: v for k, v in settings.items() if k in self.DEFAULT_TRANSPORT})
            with self.catalog.lock:
                self.catalog.config.update({k: v for k, v in settings.items() if k not in self.DEFAULT_TRANSPORT})
                return Answer.json(200, dict(self.catalog.config, **self.transport))
        if method == "POST" and path == "/_sim/object":
            request = json.loads(body)
            self.store.put(request["path"], base64.b64decode(request["body_base64"]),
                           request.get("content_encoding"))
            return Answer.json(200, {"url": self.store.presign("GET", request["path"])[0]})
        if method == "POST" and path == "/_sim/tokens":
            return Answer.json(200, self.access.set_tokens(json.loads(body).get("tokens", [])))
        if method == "POST" and path == "/_sim/policy":
            return Answer.json(200, self.access.set_policy(json.loads(body)))
        return Answer.error(404, "NOT_FOUND", f"no control route for {method} {path}")


class Tally:
    """Counts by name, shared by the serving threads."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def add(self, name, amount=1):
        with self.lock:
            self.counts[name] = self.counts.get(name, 0) + amount

    def clear(self):
        with self.lock:
            self.counts.clear()

    def snapshot(self):
        with self.lock:
            return dict(self.counts)


def pause(seconds):
    """Sleeps; not at all for none, where a sleep of zero would still give the processor away on a busy machine."""
    if seconds > 0:
        time.sleep(seconds)


def make_handler(handle, transport, server_name, connections):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body leave in two writes; without this each answer on a kept-alive connection would wait for
        # the client's delayed acknowledgement, some 40 ms a service does not cost.
        disable_nagle_algorithm = True
        counted = False

        def _pace(self, path):
            """Counts a new connection, and waits what the round trips of the transport knobs would cost."""
            if path.startswith("/_sim/"):
                return
            if not self.counted:
                self.counted = True
                connections.add(server_name)
                _serving.connection = f"{server_name} {next(_connection_serials)}"
                _serving.resumed = self.request.session_reused
                pause(transport["connection_delay_seconds"])
            pause(transport["request_delay_seconds"])

        def _close_unless_kept_alive(self, path):
            if server_name == "service" and not transport["service_keep_alive"] and not path.startswith("/_sim/"):
                self.send_header("Connection", "close")
                self.close_connection = True

        def log_message(self, format, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            parts = urlsplit(self.path)
            _serving.arrived = time.monotonic()
            self._pace(parts.path)
            answer = handle(self.command, parts.path, parts.query, self.headers, body)
            RequestLog.answered()
            if getattr(answer, "drop", False):
                self.close_connection = True
                return
            stream = getattr(answer, "stream", None)
            if stream is not None and getattr(answer, "break_body", None) is None:
                self._send_stream(answer)
                return
            if stream is not None:  # a fault breaks the answer off after its first bytes
                answer.body = b"".join(stream)
            payload, encoding = self._encoded(answer)
            self.send_response(answer.status)
            for name, value in answer.headers.items():
                self.send_header(name, value)
            if encoding:
                self.send_header("Content-Encoding", encoding)
            broken_at = getattr(answer, "break_body", None)
            chunked = transport["chunked"] and broken_at is None and answer.status not in (204, 304) and \
                self.command != "HEAD"
            if "Content-Length" not in answer.headers:  # a HEAD answer names the object's length itself
                self.send_header("Transfer-Encoding" if chunked else "Content-Length",
                                 "chunked" if chunked else str(len(payload)))
            self._close_unless_kept_alive(parts.path)
            self.end_headers()
            if self.command == "HEAD":
                return
            paused_at = getattr(answer, "pause_body", None)
            if broken_at is not None:
                self.wfile.write(payload[:broken_at])
                self.wfile.flush()
                self.close_connection = True
            elif paused_at is not None:
                self._write_paused(payload, paused_at, answer.pause)
            elif chunked:
                self._write_chunks(payload)
            else:
                self.wfile.write(payload)

        def _send_stream(self, answer):
            self.send_response(answer.status)
            for name, value in dict(answer.headers, **{"Transfer-Encoding": "chunked"}).items():
                self.send_header(name, value)
            self.end_headers()
            if not write_stream(self.wfile, answer.stream):
                self.close_connection = True

        def _encoded(self, answer):
            """The body as sent, and the content encoding the transport added (gzip only when asked for)."""
            accepted = self.headers.get("Accept-Encoding") or ""
            if transport["compress"] and answer.body and "gzip" in accepted and \
                    "Content-Encoding" not in answer.headers:
                return gzip.compress(answer.body), "gzip"
            return answer.body, None

        def _write_paused(self, payload, paused_at, pause):
            self.wfile.write(payload[:paused_at])
            self.wfile.flush()
            pause()
            try:
                self.wfile.write(payload[paused_at:])
            except (OSError, ssl.SSLError):  # the client went away meanwhile
                self.close_connection = True

        def _write_chunks(self, payload):
            size = max(int(transport["chunk_bytes"]), 1)
            for start in range(0, len(payload), size):
                time.sleep(transport["chunk_delay_seconds"])
                piece = payload[start:start + size]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\n\r\n")

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _serve

    return Handler


class ListeningServer(ThreadingHTTPServer):
    # Bursts of connections (benchmarks, parallel scans) must not stall on a short accept queue.
    request_queue_size = 128
    daemon_threads = True

    def process_request(self, request, client_address):
        # The accepting loop goes back to accepting at once, as a service's does: threading.Thread.start waits until
        # the new thread runs, which under the interpreter lock (wanted by the handshakes' threads too) took up to
        # 3 ms a connection, so that 29 connections opened at once were accepted one after another over 30 ms.
        _thread.start_new_thread(self.process_request_thread, (request, client_address))

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, as a service's run side by side: in the accepting
        # loop every new connection would wait for the handshakes of all that came before it.
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)


def start_tls_server(handle, port, cert_file, key_file, transport, server_name, connections):
    server = ListeningServer(("127.0.0.1", port), make_handler(handle, transport, server_name, connections))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def serve(state_dir, port=0, catalogs=None):
    """Starts the service and its object storage (a server of its own) on threads, loaded with `catalogs` (a
    /_sim/load description) when given; answers (servers, info)."""
    ca_file, cert_file, key_file = make_test_ca(state_dir, "tolvane simulator test CA")
    simulator = Simulator(state_dir)
    service = start_tls_server(simulator.handle, port, cert_file, key_file, simulator.transport, "service",
                               simulator.connections)
    objects = start_tls_server(simulator.handle_object, 0, cert_file, key_file, simulator.transport,
                               "object_storage", simulator.connections)
    simulator.store.base_url = f"https://127.0.0.1:{objects.server_address[1]}"
    if catalogs:
        simulator.catalog.load(catalogs)
    service_port = service.server_address[1]
    info = {"endpoint": f"https://127.0.0.1:{service_port}", "port": service_port, "ca_file": ca_file,
            "object_storage": simulator.store.base_url, "state_dir": state_dir}
    return [service, objects], info


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state-dir", help="private directory for the test CA and the service's files")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--load", metavar="FILE", help="a JSON file of catalogs to load, as POST /_sim/load takes")
    args = parser.parse_args()
    catalogs = None
    if args.load:
        with open(args.load) as description:
            catalogs = json.load(description)
    servers, info = serve(args.state_dir or make_private_directory(), args.port, catalogs)
    # Collections pass over none of what start-up made (modules, the engine's objects), and run at a tenth of the
    # default rate: each request makes many short-lived objects, few of them in cycles.
    gc.freeze()
    gc.set_threshold(7000, 10, 10)
    print(json.dumps(info), flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    stop.wait()
    for server in servers:
        server.shutdown()
    if not args.state_dir:
        shutil.rmtree(info["state_dir"], ignore_errors=True)


if __name__ == "__main__":
    main()
