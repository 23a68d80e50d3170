"""A release feed and package server for the updater's tests, over HTTPS on a free loopback port.

    python3 update_feed_server.py <private directory>

It copies the test CA and its certificate for 127.0.0.1 into the directory, prints one JSON line with `port` and `ca`,
and serves until killed. Answers come from `<directory>/routes.json`, read on every request:

    {"/update.json": [{"status": 200, "body": "..."}],
     "/Tolvane.AppImage": [{"status": 503}, {"status": 200, "file": "/path/to/package"}]}

Each path answers its list in order and then keeps answering the last entry; rewriting the file starts the lists
again. Knobs per answer: `status`, `body` (text) or `file` (bytes), `truncate` (announce the full length, send only
that many bytes and close), `length` (false: no Content-Length; the body ends when the connection closes),
`until_file` (a path: the answer waits until that file exists).
Every request is appended to `<directory>/requests.log` as "GET <path>".
"""

import http.server
import json
import os
import ssl
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from tolvane_file_changes import wait_until  # noqa: E402
from tolvane_test_ca import make_test_ca  # noqa: E402


class Routes:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        self.seen_text = None
        self.hits = {}

    def answer(self, path):
        with self.lock:
            try:
                with open(os.path.join(self.directory, "routes.json")) as file:
                    text = file.read()
            except FileNotFoundError:
                text = "{}"
            if text != self.seen_text:
                self.seen_text, self.hits = text, {}
            with open(os.path.join(self.directory, "requests.log"), "a") as log:
                log.write("GET " + path + "\n")
            answers = json.loads(text).get(path)
            if not answers:
                return {"status": 404}
            hit = self.hits.get(path, 0)
            self.hits[path] = hit + 1
            return answers[min(hit, len(answers) - 1)]


def handler_for(routes):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            answer = routes.answer(self.path)
            if "until_file" in answer:
                wait_until(lambda: os.path.exists(answer["until_file"]), answer["until_file"])
            body = answer.get("body", "").encode()
            if "file" in answer:
                with open(answer["file"], "rb") as file:
                    body = file.read()
            self.send_response(answer.get("status", 200))
            if answer.get("length", True):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: answer.get("truncate", len(body))])
            self.close_connection = True

        def log_message(self, *args):
            pass

    return Handler


def main():
    directory = sys.argv[1]
    ca_file, cert_file, key_file = make_test_ca(directory, "tolvane update test CA")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(Routes(directory)))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(json.dumps({"port": server.server_address[1], "ca": ca_file}), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
