"""A plain-http listener beside the simulator, where a hostile object store would redirect a read to: it answers
every request with a few bytes and counts what it received, so that a test can tell whether any read left https.
Started on first use; GET /_sim/plain-listener answers {"url", "requests"}, and a reset forgets the count."""
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class PlainListener:
    def __init__(self):
        self._lock = threading.Lock()
        self._server = None
        self._requests = 0

    def _count(self):
        with self._lock:
            self._requests += 1

    def _start(self):
        listener = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, format, *args):
                pass

            def do_GET(self):
                listener._count()
                self.send_response(200)
                self.send_header("Content-Length", "4")
                self.end_headers()
                self.wfile.write(b"PAR1")

            do_HEAD = do_GET

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        threading.Thread(target=self._server.serve_forever, daemon=True).start()

    def describe(self):
        with self._lock:
            if self._server is None:
                self._start()
            return {"url": f"http://127.0.0.1:{self._server.server_address[1]}", "requests": self._requests}

    def clear(self):
        with self._lock:
            self._requests = 0
