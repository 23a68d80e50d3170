"""The test CA that the local HTTPS servers of both test harnesses (the service simulator and the update feed
server) make for a run: a CA and a server certificate for 127.0.0.1 and localhost, by openssl. Standard library
only, so that either harness's interpreter can import it."""
import os
import subprocess


def make_test_ca(directory, name):
    """Answers (ca_file, cert_file, key_file) in `directory`; `name` is the CA's common name."""
    ca_key, ca_file = os.path.join(directory, "ca.key"), os.path.join(directory, "ca.pem")
    key_file, cert_file = os.path.join(directory, "server.key"), os.path.join(directory, "server.pem")
    csr, extensions = os.path.join(directory, "server.csr"), os.path.join(directory, "server.ext")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", ca_key, "-out", ca_file, "-days", "2", "-subj", f"/CN={name}")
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
