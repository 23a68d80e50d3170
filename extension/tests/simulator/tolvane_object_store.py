"""Object storage of the simulated service: presigned URLs on a server of its own (another host than the
service's, as in production), with signatures that expire, ranged reads, entity tags and uploads."""
import email.utils
import hashlib
import hmac
import os
import secrets
import shutil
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
        # object path (or a file copied in) -> ((size, mtime_ns), etag), so that reads need not hash whole objects
        self._etags = {}
        self._encodings = {}  # object path -> the Content-Encoding it was stored with
        self.url_lifetime_seconds = 3600
        os.makedirs(root, mode=0o700, exist_ok=True)

    def _file(self, path):
        digest = hashlib.sha256(path.encode()).hexdigest()
        return os.path.join(self.root, digest)

    def put(self, path, data, content_encoding=None):
        with self._lock:
            with open(self._file(path), "wb") as target:
                target.write(data)
            self._encodings.pop(path, None)
            if content_encoding:
                self._encodings[path] = content_encoding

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
            status, etag = self._entity_tag(path, self._file(path))
        except FileNotFoundError:
            return None
        return status.st_size, etag, int(status.st_mtime)

    def copy_in(self, path, source):
        """Stores a copy of a local file as the object, with the file's entity tag: the files of a table loaded before
        every test are hashed once, not at each copy's first read."""
        target = self._file(path)
        shutil.copyfile(source, target)
        _, etag = self._entity_tag(("copied from", source), source)
        status = os.stat(target)
        with self._lock:
            self._encodings.pop(path, None)
            self._etags[path] = ((status.st_size, status.st_mtime_ns), etag)

    def _entity_tag(self, key, file):
        """(os.stat of the file, its entity tag), hashed again only once its size or time of change moved."""
        status = os.stat(file)
        version = (status.st_size, status.st_mtime_ns)
        with self._lock:
            known = self._etags.get(key)
        if known and known[0] == version:
            return status, known[1]
        digest = hashlib.md5()
        with open(file, "rb") as source:
            for block in iter(lambda: source.read(1 << 20), b""):
                digest.update(block)
        etag = '"' + digest.hexdigest() + '"'
        with self._lock:
            self._etags[key] = (version, etag)
        return status, etag

    def read_range(self, path, start, end):
        """Bytes start to end (inclusive) of the object, reading only those."""
        with open(self._file(path), "rb") as source:
            source.seek(start)
            return source.read(end - start + 1)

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
            if "Authorization" in headers:
                # As S3 does: a presigned request carries its credentials in the URL and nowhere else.
                return 400, {"Content-Type": "application/xml"}, \
                    b"<Error><Code>InvalidArgument</Code><Message>Only one auth mechanism allowed</Message></Error>"
            self.put(path, body)
            return 200, {"ETag": self.stat(path)[1]}, b""
        status = self.stat(path)
        if status is None:
            return 404, {"Content-Type": "application/xml"}, b"<Error><Code>NoSuchKey</Code></Error>"
        size, etag, modified = status
        answer_headers = {"ETag": etag, "Last-Modified": email.utils.formatdate(modified, usegmt=True),
                          "Accept-Ranges": "bytes", "Content-Type": "application/octet-stream"}
        if path in self._encodings:
            answer_headers["Content-Encoding"] = self._encodings[path]
        byte_range = headers.get("Range")
        if byte_range and byte_range.startswith("bytes="):
            first, _, last = byte_range[len("bytes="):].partition("-")
            start = int(first) if first else max(size - int(last), 0)
            end = min(int(last), size - 1) if first and last else size - 1
            if start >= size:
                return 416, {"Content-Range": f"bytes */{size}"}, b""
            answer_headers["Content-Range"] = f"bytes {start}-{end}/{size}"
            return 206, answer_headers, self.read_range(path, start, end)
        if method == "HEAD":
            return 200, dict(answer_headers, **{"Content-Length": str(size)}), b""
        return 200, answer_headers, self.get(path)
