"""The test CA that the local HTTPS servers of both test harnesses (the service simulator and the update feed
server) use: a CA and a server certificate for 127.0.0.1 and localhost, by openssl. Standard library only, so that
either harness's interpreter can import it.

The three runs of openssl cost more than the rest of a server's start, and the unit tests start a server for
nearly every test: so the files are made once a day per CA name, below a private folder of the user's, and each
server gets copies of its own."""
import hashlib
import os
import shutil
import subprocess
import tempfile
import time

FILES = ("ca.key", "ca.pem", "server.key", "server.pem")
DAY = 24 * 3600
# A day's files are used on that day only, and last a day past it.
VALID_DAYS = 2


def make_test_ca(directory, name):
    """Answers (ca_file, cert_file, key_file) in `directory`; `name` is the CA's common name."""
    made = _made_today(name)
    for file in FILES:
        shutil.copyfile(os.path.join(made, file), os.path.join(directory, file))
        os.chmod(os.path.join(directory, file), 0o600 if file.endswith(".key") else 0o644)
    return tuple(os.path.join(directory, file) for file in ("ca.pem", "server.pem", "server.key"))


def _made_today(name):
    """The folder of today's files for that CA name; made now by the first server of the day to ask."""
    root = os.path.join(os.path.expanduser("~"), ".cache", "tolvane-test-ca")
    os.makedirs(root, mode=0o700, exist_ok=True)
    os.chmod(root, 0o700)
    prefix = hashlib.sha256(name.encode()).hexdigest()[:16] + "-"
    today = int(time.time() // DAY)
    folder = os.path.join(root, f"{prefix}{today}")
    if os.path.isdir(folder):
        return folder
    staged = tempfile.mkdtemp(prefix="staged-", dir=root)
    _make(staged, name)
    try:
        # A folder appears whole or not at all: a server that made one at the same moment keeps its own.
        os.rename(staged, folder)
    except OSError:
        shutil.rmtree(staged, ignore_errors=True)
    _forget_older(root, prefix, today)
    return folder


def _forget_older(root, prefix, today):
    # The day before stays: a server of that day may still be copying from it.
    for entry in os.listdir(root):
        if entry.startswith(prefix) and entry[len(prefix):].isdigit() and int(entry[len(prefix):]) < today - 1:
            shutil.rmtree(os.path.join(root, entry), ignore_errors=True)


def _make(directory, name):
    ca_key, ca_file = os.path.join(directory, "ca.key"), os.path.join(directory, "ca.pem")
    key_file, cert_file = os.path.join(directory, "server.key"), os.path.join(directory, "server.pem")
    csr, extensions = os.path.join(directory, "server.csr"), os.path.join(directory, "server.ext")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", ca_key, "-out", ca_file, "-days", str(VALID_DAYS), "-subj", f"/CN={name}")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", key_file, "-out", csr, "-subj", "/CN=127.0.0.1")
    with open(extensions, "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_file, "-CAkey", ca_key, "-CAcreateserial",
            "-out", cert_file, "-days", str(VALID_DAYS), "-extfile", extensions)
    for path in (ca_key, key_file):
        os.chmod(path, 0o600)
