#!/usr/bin/env python3
"""A local HTTPS simulator of the hosted service, for tests and the sample session.

It listens on a free loopback port with a certificate of a test CA made for this run by openssl in a private
directory; object storage (presigned URLs) listens on a second port. It prints one JSON line ({"endpoint",
"port", "ca_file", "object_storage", "state_dir"}) on standard output once it serves, and stops when its
standard input closes or on SIGTERM.

Tests steer it through its control interface under /_sim/ (not part of the service):
  GET  /_sim/counters   requests received per "METHOD /path" (object storage: "OBJECT METHOD /path"; control
                        requests not counted)
  GET  /_sim/requests   the requests received, in order: method, path, query, headers, body
  POST /_sim/reset      forget counters, requests, faults, catalogs and configuration
  POST /_sim/reset-counters  forget counters and requests only
  POST /_sim/faults     add fault rules: {"faults": [{"method", "path", "status", "body", "headers",
                        "delay_seconds", "times"}]}; a rule matches a request whose method (or "*") and path
                        (exact, or a prefix ending in "*") fit, answers in its place, and is used up after
                        `times` matches (default 1; 0 means forever); "status": null only delays
  POST /_sim/load       load catalogs, schemas, tables and views (see tolvane_service_catalog)
  GET  /_sim/catalogs   the ids of what is loaded, by name
  POST /_sim/config     change the service's behaviour (see CatalogService.config)
  POST /_sim/tokens     replace the accepted bearer tokens: {"tokens": [{"token", "principal_id", "role_id"}]};
                        every service route answers 401 to others (default: "sim-token", principal 1, role 1)
  POST /_sim/policy     replace the client execution policy that GET /federation/policy answers
"""
import argparse
import fnmatch
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

from tolvane_object_store import ObjectStore
from tolvane_service_auth import AccessService
from tolvane_service_catalog import CatalogService
from tolvane_sim_answer import Answer


def make_private_directory(parent=None):
    """A fresh 0700 directory below one that nobody else may write to (never under /tmp: a CA there could be
    swapped by another user, and the extension refuses such a bundle)."""
    parent = parent or os.path.join(os.path.expanduser("~"), ".cache", "tolvane-sim")
    os.makedirs(parent, mode=0o700, exist_ok=True)
    return tempfile.mkdtemp(prefix="run-", dir=parent)


def make_test_ca(directory):
    """A CA and a server certificate for 127.0.0.1 and localhost; answers (ca_file, cert_file, key_file)."""
    ca_key, ca_file = os.path.join(directory, "ca.key"), os.path.join(directory, "ca.pem")
    key_file, cert_file = os.path.join(directory, "server.key"), os.path.join(directory, "server.pem")
    csr, extensions = os.path.join(directory, "server.csr"), os.path.join(directory, "server.ext")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", ca_key, "-out", ca_file, "-days", "2", "-subj", "/CN=tolvane simulator test CA")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key_file, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(extensions, "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_file, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert_file, "-days", "2", "-extfile", extensions)
    for path in (ca_key, key_file):
        os.chmod(path, 0o600)
    for path in (ca_file, cert_file):
        os.chmod(path, 0o644)
    return ca_file, cert_file, key_file


class FaultPlan:
    """Answers that replace the service's for matching requests."""

    def __init__(self):
        self._lock = threading.Lock()
        self._rules = []

    def add(self, rules):
        with self._lock:
            for rule in rules:
                self._rules.append(dict({"method": "*", "times": 1, "status": 500, "body": "",
                                         "headers": {}, "delay_seconds": 0}, **rule))

    def clear(self):
        with self._lock:
            self._rules.clear()

    def take(self, method, path):
        with self._lock:
            for rule in self._rules:
                if rule["method"] not in ("*", method) or not fnmatch.fnmatchcase(path, rule["path"]):
                    continue
                if rule["times"] == 1:
                    self._rules.remove(rule)
                elif rule["times"] > 1:
                    rule["times"] -= 1
                return dict(rule)
        return None


class RequestLog:
    """What the service received, for tests to assert on."""

    def __init__(self):
        self._lock = threading.Lock()
        self.counters = {}
        self.requests = []

    def record(self, method, path, query, headers, body):
        with self._lock:
            key = f"{method} {path}"
            self.counters[key] = self.counters.get(key, 0) + 1
            self.requests.append({"method": method, "path": path, "query": query,
                                  "headers": dict(headers), "body": body.decode("utf-8", "replace")})

    def clear(self):
        with self._lock:
            self.counters.clear()
            self.requests.clear()

    def snapshot(self):
        with self._lock:
            return {"counters": dict(self.counters), "requests": list(self.requests)}


class Simulator:
    """The service's routes; endpoints are added as (method, pattern, handler)."""

    def __init__(self, state_dir):
        self.faults = FaultPlan()
        self.log = RequestLog()
        self.routes = []
        self.store = ObjectStore(os.path.join(state_dir, "objects"))
        self.catalog = CatalogService(self, self.store)
        self.access = AccessService(self)

    def route(self, method, pattern, handler):
        """A "*" in `pattern` stands for one path segment."""
        self.routes.append((method, re.compile(re.escape(pattern).replace(r"\*", "[^/]+")), handler))

    def handle(self, method, path, query, headers, body):
        if path.startswith("/_sim/"):
            return self.control(method, path, body)
        self.log.record(method, path, query, headers, body)
        fault = self.faults.take(method, path)
        if fault:
            time.sleep(fault["delay_seconds"])
            if fault["status"] is None:  # a delay alone: the service answers after it
                return self.dispatch(method, path, query, headers, body)
            return Answer(fault["status"], fault["body"], fault["headers"])
        return self.dispatch(method, path, query, headers, body)

    def handle_object(self, method, path, query, headers, body):
        """A request to object storage: counted as "OBJECT <method> <path>", faults match that method too."""
        self.log.record("OBJECT " + method, path, query, headers, body)
        fault = self.faults.take("OBJECT " + method, path)
        if fault and fault["status"] is not None:
            time.sleep(fault["delay_seconds"])
            return Answer(fault["status"], fault["body"], fault["headers"])
        if fault:
            time.sleep(fault["delay_seconds"])
        status, headers, body = self.store.handle(method, path, query, headers, body)
        return Answer(status, body, headers)

    def dispatch(self, method, path, query, headers, body):
        for route_method, pattern, handler in self.routes:
            if route_method == method and pattern.fullmatch(path):
                if self.access.caller(headers) is None:
                    return self.access.unauthorized()
                return handler(path=path, query=query, headers=headers, body=body)
        return Answer.error(404, "NOT_FOUND", f"no route for {method} {path}")

    def control(self, method, path, body):
        if method == "GET" and path == "/_sim/counters":
            return Answer.json(200, self.log.snapshot()["counters"])
        if method == "GET" and path == "/_sim/requests":
            return Answer.json(200, self.log.snapshot()["requests"])
        if method == "POST" and path == "/_sim/reset":
            self.log.clear()
            self.faults.clear()
            self.catalog.clear()
            self.access.clear()
            return Answer.json(200, {})
        if method == "POST" and path == "/_sim/reset-counters":
            self.log.clear()
            return Answer.json(200, {})
        if method == "POST" and path == "/_sim/faults":
            self.faults.add(json.loads(body or b"{}").get("faults", []))
            return Answer.json(200, {})
        if method == "POST" and path == "/_sim/load":
            return Answer.json(200, self.catalog.load(json.loads(body)))
        if method == "GET" and path == "/_sim/catalogs":
            with self.catalog.lock:
                return Answer.json(200, self.catalog.describe())
        if method == "POST" and path == "/_sim/config":
            with self.catalog.lock:
                self.catalog.config.update(json.loads(body))
                return Answer.json(200, self.catalog.config)
        if method == "POST" and path == "/_sim/tokens":
            return Answer.json(200, self.access.set_tokens(json.loads(body).get("tokens", [])))
        if method == "POST" and path == "/_sim/policy":
            return Answer.json(200, self.access.set_policy(json.loads(body)))
        return Answer.error(404, "NOT_FOUND", f"no control route for {method} {path}")


def make_handler(handle):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            parts = urlsplit(self.path)
            answer = handle(self.command, parts.path, parts.query, self.headers, body)
            self.send_response(answer.status)
            for name, value in answer.headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(answer.body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(answer.body)

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = _serve

    return Handler


def start_tls_server(handle, port, cert_file, key_file):
    server = ThreadingHTTPServer(("127.0.0.1", port), make_handler(handle))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def serve(state_dir, port=0, catalogs=None):
    """Starts the service and its object storage (a server of its own) on threads, loaded with `catalogs` (a
    /_sim/load description) when given; answers (servers, info)."""
    ca_file, cert_file, key_file = make_test_ca(state_dir)
    simulator = Simulator(state_dir)
    service = start_tls_server(simulator.handle, port, cert_file, key_file)
    objects = start_tls_server(simulator.handle_object, 0, cert_file, key_file)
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
