"""The answer of one simulated request."""
import json


class Answer:
    def __init__(self, status, body=b"", headers=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = headers or {}

    @classmethod
    def json(cls, status, value, headers=None):
        return cls(status, json.dumps(value, separators=(",", ":")),
                   dict({"Content-Type": "application/json"}, **(headers or {})))

    @classmethod
    def error(cls, status, code, message):
        return cls.json(status, {"code": code, "message": message})
