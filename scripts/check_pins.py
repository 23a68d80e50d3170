"""Asks each registry whether every artifact that set-up pins is still served at its pinned version and checksum.

A machine whose caches hold every download builds and tests whatever the registries drop meanwhile; this check
shows it what a new machine would meet. It downloads no package: the Python index lists each file's digest, the
npm registry each version's integrity, Cargo resolves the crate's checksum from the registry's index, and apt
answers from the package lists. It fails naming each artifact that is gone or changed.

    python3 scripts/check_pins.py
"""

import http.client
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
from concurrent.futures import ThreadPoolExecutor

REPO_DIR = pathlib.Path(__file__).resolve().parent.parent
PINS = REPO_DIR / "scripts" / "pins.sh"
REQUIREMENTS = REPO_DIR / "scripts" / "requirements.txt"
PACKAGE_LOCK = REPO_DIR / "package-lock.json"
TIMEOUT_SECONDS = 30
ATTEMPTS = 2


def read_pins():
    """The variables of pins.sh, as bash reads them: scalars as strings, arrays as lists."""
    script = f'source "{PINS}"; for name in $(compgen -v); do declare -p "$name"; done'
    text = subprocess.run(["bash", "-c", script], check=True, capture_output=True, text=True).stdout
    pins = {}
    for line in text.splitlines():
        scalar = re.match(r'declare -[-x]* (\w+)="(.*)"$', line)
        array = re.match(r"declare -a[-x]* (\w+)=\((.*)\)$", line)
        if scalar:
            pins[scalar.group(1)] = scalar.group(2)
        elif array:
            pins[array.group(1)] = re.findall(r'\[\d+\]="([^"]*)"', array.group(2))
    return pins


_connections = threading.local()


def fetch(url, accept):
    """The body and content type of a GET, over a kept connection of this thread to the URL's host: one name lookup
    and one handshake a host and thread, not one a request. Raises HTTPError for an error status."""
    parts = urllib.parse.urlsplit(url)
    path = parts.path + (f"?{parts.query}" if parts.query else "")
    headers = {"Accept": accept, "User-Agent": "tolvane-check-pins"}
    for attempt in range(ATTEMPTS):
        connection = _connection(parts)
        try:
            connection.request("GET", path, headers=headers)
            response = connection.getresponse()
            body = response.read()
        except (OSError, http.client.HTTPException):
            connection.close()
            vars(_connections).pop(parts.netloc, None)
            if attempt == ATTEMPTS - 1:
                raise
            continue
        if response.status >= 400:
            raise urllib.error.HTTPError(url, response.status, response.reason, response.headers, None)
        return body, response.headers.get_content_type()
    raise AssertionError("unreachable")


def _connection(parts):
    connection = vars(_connections).get(parts.netloc)
    if connection is None:
        kind = http.client.HTTPSConnection if parts.scheme == "https" else http.client.HTTPConnection
        connection = kind(parts.netloc, timeout=TIMEOUT_SECONDS)
        vars(_connections)[parts.netloc] = connection
    return connection


def python_index_url():
    """The index pip itself would ask: its configuration, else its own default."""
    if os.environ.get("PIP_INDEX_URL"):
        return os.environ["PIP_INDEX_URL"]
    configured = subprocess.run([sys.executable, "-m", "pip", "config", "get", "global.index-url"],
                                capture_output=True, text=True)
    if configured.returncode == 0 and configured.stdout.strip():
        return configured.stdout.strip()
    from pip._internal.models.index import PyPI

    return PyPI.simple_url


def python_pins(pins):
    """(name, version, accepted sha256 digests) of each pinned wheel."""
    wheels = []
    for line in REQUIREMENTS.read_text().splitlines():
        requirement = re.match(r"([A-Za-z0-9_.-]+)==(\S+)((?:\s+--hash=sha256:[0-9a-f]{64})+)", line)
        if requirement:
            digests = set(re.findall(r"sha256:([0-9a-f]{64})", requirement.group(3)))
            wheels.append((requirement.group(1), requirement.group(2), digests))
    name, version = pins["HTTPFS_WHEEL"].split("==")
    wheels.append((name, version, {pins["HTTPFS_WHEEL_SHA256"]}))
    return wheels


def check_wheel(index_url, name, version, digests):
    """None when the index lists a file of this version with a pinned digest, else what is wrong."""
    project = re.sub(r"[-_.]+", "-", name).lower()
    label = f"Python package {name}=={version}"
    try:
        body, content_type = fetch(f"{index_url.rstrip('/')}/{project}/",
                                   "application/vnd.pypi.simple.v1+json, text/html;q=0.1")
    except urllib.error.HTTPError as error:
        return f"{label}: the index answers HTTP {error.code} for the project"
    except OSError as error:
        return f"{label}: the index could not be asked ({error})"
    if content_type == "application/vnd.pypi.simple.v1+json":
        files = [(f["filename"], f.get("hashes", {}).get("sha256", "")) for f in json.loads(body)["files"]]
    else:
        files = re.findall(r'href="[^"]*/([^/"#]+)#sha256=([0-9a-f]{64})"', body.decode())
    normalized = re.sub(r"[-.]+", "_", name).lower()
    of_version = [(filename, digest) for filename, digest in files
                  if filename.lower().startswith(f"{normalized}-{version}-") or
                  filename.lower().startswith(f"{normalized}-{version}.")]
    if any(digest in digests for _, digest in of_version):
        return None
    if of_version:
        return f"{label}: served, but no file of it has the pinned sha256"
    return f"{label}: not served (the index lists no file of this version)"


def npm_pins(pins):
    """(name, version, integrity) of the DuckDB library's package and of every package of the lock file."""
    name, version = pins["DUCKDB_NPM_PACKAGE"].rsplit("@", 1)
    packages = [(name, version, pins["DUCKDB_NPM_INTEGRITY"])]
    lock = json.loads(PACKAGE_LOCK.read_text())
    for path, entry in lock["packages"].items():
        if path and "integrity" in entry:
            # An alias (npm:lucide-static@0.263.0) keeps the package's own name in its resolved address.
            real_name = entry.get("name") or path.rsplit("node_modules/", 1)[1]
            packages.append((real_name, entry["version"], entry["integrity"]))
    return sorted(set(packages))


def npm_registry_url():
    return subprocess.run(["npm", "config", "get", "registry"], check=True, capture_output=True,
                          text=True).stdout.strip()


def check_npm_package(registry_url, name, version, integrity):
    label = f"npm package {name}@{version}"
    url = f"{registry_url.rstrip('/')}/{urllib.parse.quote(name, safe='@')}/{urllib.parse.quote(version)}"
    try:
        body, _ = fetch(url, "application/json")
    except urllib.error.HTTPError as error:
        return f"{label}: not served (HTTP {error.code})"
    except OSError as error:
        return f"{label}: the registry could not be asked ({error})"
    served = json.loads(body).get("dist", {}).get("integrity")
    return None if served == integrity else f"{label}: served with integrity {served}, not the pinned one"


def check_crate(pins):
    """Cargo resolves the exact version from the registry's index, which records each version's checksum."""
    name, version, wanted = pins["DUCKDB_CRATE"], pins["DUCKDB_CRATE_VERSION"], pins["DUCKDB_CRATE_SHA256"]
    label = f"crate {name} {version}"
    if not shutil.which("cargo"):
        return f"{label}: cargo is missing, so the registry could not be asked"
    with tempfile.TemporaryDirectory() as folder:
        root = pathlib.Path(folder)
        (root / "src").mkdir()
        (root / "src" / "main.rs").write_text("fn main() {}\n")
        (root / "Cargo.toml").write_text(
            '[package]\nname = "tolvane-check-pins"\nversion = "0.0.0"\nedition = "2021"\n'
            f'[dependencies]\n{name} = {{ version = "={version}", default-features = false }}\n')
        resolved = subprocess.run(["cargo", "generate-lockfile", "--quiet"], cwd=root, capture_output=True,
                                  text=True)
        if resolved.returncode != 0:
            reason = next((line for line in resolved.stderr.splitlines() if line.startswith("error")), "")
            return f"{label}: not served ({reason or resolved.stderr.strip()})"
        lock = (root / "Cargo.lock").read_text()
    entry = re.search(rf'name = "{re.escape(name)}"\nversion = "{re.escape(version)}"\n[^\n]*\nchecksum = "(\w+)"',
                      lock)
    if not entry:
        return f"{label}: the registry's index gives no checksum for it"
    return None if entry.group(1) == wanted else f"{label}: served with checksum {entry.group(1)}, not the pinned one"


def check_debian_names(pins):
    """Each package name set-up installs has a candidate in the machine's configured archive."""
    names = pins["DEBIAN_PACKAGES"] + [entry.split(":", 1)[1] for entry in pins["DEBIAN_COMMANDS"]]
    if not shutil.which("apt-cache"):
        return ["Debian packages: apt-cache is missing, so the archive could not be asked"]
    policy = subprocess.run(["apt-cache", "policy", *names], capture_output=True, text=True).stdout
    candidates = dict(re.findall(r"^(\S+):\n(?:  Installed: .*\n)?  Candidate: (.*)$", policy, re.MULTILINE))
    return [f"Debian package {name}: the archive has no candidate for it" for name in names
            if candidates.get(name, "(none)") == "(none)"]


def main():
    pins = read_pins()
    index_url, registry_url = python_index_url(), npm_registry_url()
    wheels, packages = python_pins(pins), npm_pins(pins)
    with ThreadPoolExecutor(max_workers=16) as pool:
        crate = pool.submit(check_crate, pins)
        answers = list(pool.map(lambda pin: check_wheel(index_url, *pin), wheels))
        answers += list(pool.map(lambda pin: check_npm_package(registry_url, *pin), packages))
        answers.append(crate.result())
    failures = [answer for answer in answers if answer] + check_debian_names(pins)
    for failure in failures:
        print(f"[pins] {failure}", file=sys.stderr)
    checked = len(wheels) + len(packages) + 1 + len(pins["DEBIAN_PACKAGES"]) + len(pins["DEBIAN_COMMANDS"])
    print(f"[pins] {checked - len(failures)} of {checked} pinned artifacts are served as pinned", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
