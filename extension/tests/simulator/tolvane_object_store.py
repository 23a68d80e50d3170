"""Object storage of the simulated service: presigned URLs on a server of its own (another host than the
service's, as in production), with signatures that expire, ranged reads, entity tags and uploads."""
import email.utils
import hashlib
import hmac
import os
import secrets
import threading
import time
from urllib.parse import parse_qs, quote, unquote


class ObjectStore:
    """Objects as files below a private directory, keyed by their object path."""

    def __init__(self, root):
        self.root = root
        self.base_url = None  # set once its server listens
        self._key = secrets.token_bytes(32)
        self._lock = threading.Lock()
        self.url_lifetime_seconds = 3600
        os.makedirs(root, mode=0o700, exist_ok=True)

    def _file(self, path):
        digest = hashlib.sha256(path.encode()).hexdigest()
        return os.path.join(self.root, digest)

    def put(self, path, data):
        with self._lock:
            with open(self._file(path), "wb") as target:
                target.write(data)

    def get(self, path):
        try:
            with open(self._file(path), "rb") as source:
                return source.read()
        except FileNotFoundError:
            return None

    def local_file(self, path):
        """Where the object's bytes lie, for the simulator's own DuckDB."""
        return self._file(path)

    def stat(self, path):
        """(size, etag, last-modified epoch seconds) or None."""
        try:
            status = os.stat(self._file(path))
        except FileNotFoundError:
            return None
        etag = '"' + hashlib.md5(self.get(path)).hexdigest() + '"'
        return status.st_size, etag, int(status.st_mtime)

    def _signature(self, method, path, expires):
        return hmac.new(self._key, f"{method}\n{path}\n{expires}".encode(), hashlib.sha256).hexdigest()

    def presign(self, method, path, lifetime_seconds=None):
        """(url, expiry epoch seconds): an S3-style presigned URL for one method on one object."""
        expires = int(time.time()) + (self.url_lifetime_seconds if lifetime_seconds is None else lifetime_seconds)
        query = (f"X-Amz-Expires={expires}&X-Amz-Credential=sim%2Fcredential"
                 f"&X-Amz-Signature={self._signature(method, path, expires)}")
        return f"{self.base_url}/{quote(path)}?{query}", expires

    def authorise(self, method, url_path, query):
        """The object path a request may use, or (status, code) when its signature is missing, wrong or expired."""
        path = unquote(url_path.lstrip("/"))
        fields = parse_qs(query)
        try:
            expires = int(fields["X-Amz-Expires"][0])
            signature = fields["X-Amz-Signature"][0]
        except (KeyError, ValueError):
            return None, (403, "AccessDenied")
        signed_for = "GET" if method == "HEAD" else method
        if not hmac.compare_digest(signature, self._signature(signed_for, path, expires)):
            return None, (403, "SignatureDoesNotMatch")
        if time.time() > expires:
            return None, (403, "AccessDenied: Request has expired")
        return path, None

    def handle(self, method, url_path, query, headers, body):
        """(status, headers, body) of one object-storage request."""
        path, refusal = self.authorise(method, url_path, query)
        if refusal:
            status, code = refusal
            return status, {"Content-Type": "application/xml"}, f"<Error><Code>{code}</Code></Error>".encode()
        if method == "PUT":
            self.put(path, body)
            return 200, {"ETag": self.stat(path)[1]}, b""
        data = self.get(path)
        if data is None:
            return 404, {"Content-Type": "application/xml"}, b"<Error><Code>NoSuchKey</Code></Error>"
        size, etag, modified = self.stat(path)
        answer_headers = {"ETag": etag, "Last-Modified": email.utils.formatdate(modified, usegmt=True),
                          "Accept-Ranges": "bytes", "Content-Type": "application/octet-stream"}
        byte_range = headers.get("Range")
        if byte_range and byte_range.startswith("bytes="):
            first, _, last = byte_range[len("bytes="):].partition("-")
            start = int(first) if first else max(size - int(last), 0)
            end = min(int(last), size - 1) if first and last else size - 1
            if start >= size:
                return 416, {"Content-Range": f"bytes */{size}"}, b""
            answer_headers["Content-Range"] = f"bytes {start}-{end}/{size}"
            return 206, answer_headers, data[start:end + 1]
        return 200, answer_headers, data
