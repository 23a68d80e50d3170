#!/usr/bin/env python3
"""Writes a loadable DuckDB extension: the linked library followed by the engine's metadata section.

The host reads the last 534 bytes before it loads the file: a WebAssembly-style custom section named
"duckdb_signature" holding eight 32-byte fields and a 256-byte signature (all zero: unsigned).
"""
import os
import sys

FIELDS = ["", "", "", "CPP", "v0.0.25", "v1.5.5", "linux_amd64", "4"]


def metadata_section() -> bytes:
    payload = b"".join(field.encode().ljust(32, b"\0") for field in FIELDS) + bytes(256)
    name = b"duckdb_signature"
    body = bytes([len(name)]) + name + b"\x80\x04" + payload  # 0x80 0x04: LEB128 of 512
    assert len(body) == 531
    return b"\x00\x93\x04" + body  # custom section id, LEB128 of 531


def main(library: str, output: str) -> None:
    with open(library, "rb") as source:
        content = source.read()
    # A host that has the extension loaded maps the file: rewriting it in place would change the code under it.
    staged = f"{output}.{os.getpid()}.tmp"
    with open(staged, "wb") as target:
        target.write(content + metadata_section())
    os.replace(staged, output)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
