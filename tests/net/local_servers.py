#!/usr/bin/env python3
"""Local servers of the HTTP and time-stamp tests, on 127.0.0.1 only.

local_servers.py DIR makes a small PKI in DIR with openssl (two authorities,
time-stamping certificates, TLS server certificates), starts the listeners
and prints their ports as one JSON line:
  {"http": P, "https": P, "selfsigned": P, "wronghost": P, "unknownca": P}
It runs until its standard input closes. Every request is logged as one line
"METHOD PATH AUTH" (AUTH: "auth" when an Authorization header came, else "-")
to DIR/requests.log.

Paths (every listener serves them all):
  POST /tsa                a token made by `openssl ts -reply` (signer: the trusted TSA)
  POST /tsa-untrusted      signed by a TSA under the authority that is not trusted
  POST /tsa-wrong-imprint  a token for the request with one digest byte changed
  POST /tsa-wrong-nonce    a token for the request with the nonce changed
  POST /tsa-reject         a rejection with a 300-character status text
  POST /tsa-auth           as /tsa when Basic user:secret came, else 401
  POST /tsa-garbage        200 with a body that is no DER
  POST /tsa-huge           200 with 2 MiB
  POST /tsa-reject-probe   the first request granted, every later one rejected
  ANY  /hang               reads the request and never answers
  ANY  /echo               JSON: method, path, authorization, user_agent, body_len, proxied
  ANY  /status/NNN         answers NNN
  ANY  /redirect-http      302 to the plain listener's /echo
  ANY  /redirect-https     302 to the trusted TLS listener's /echo
  ANY  /redirect-loop      302 to itself
  GET  /files/NAME         the file DIR/www/NAME (404 when missing); NAME holds no ".."
  GET  /short/NAME         as /files/NAME, but only the first half of the body is sent (the
                           full length announced) before the connection closes; HEAD as /files/
  GET  /stall/NAME         as /files/NAME, but after the first 1024 bytes of the body nothing
                           more comes until the client goes; HEAD as /files/
  HEAD /headfail/NAME      500; GET as /files/NAME
  GET  /notice...          200, empty (the usage notice)
  A request line with an absolute http:// URL (a proxy's) answers as /echo.
  CONNECT 127.0.0.1:PORT   (the plain listener as a proxy) a tunnel to that port, logged as
                           "CONNECT 127.0.0.1:PORT auth|-" (auth: a Proxy-Authorization came)
The user agent of every request is logged as "PATH<TAB>AGENT" to DIR/agents.log.
"""

import base64
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = os.path.abspath(sys.argv[1])
LOCK = threading.Lock()
PORTS = {}
PROBED = set()


def run(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def path(name):
    return os.path.join(DIR, name)


EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]


def authority(name, cn):
    run("req", "-x509", *EC, "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-subj", "/CN=" + cn,
        "-days", "30", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")


def leaf(name, cn, issuer, *extensions):
    args = ["req", "-x509", *EC, "-keyout", path(name + ".key"), "-out", path(name + ".pem"), "-subj", "/CN=" + cn,
            "-days", "30", "-addext", "basicConstraints=CA:FALSE"]
    if issuer:
        args += ["-CA", path(issuer + ".pem"), "-CAkey", path(issuer + ".key")]
    for e in extensions:
        args += ["-addext", e]
    run(*args)


def make_pki():
    os.makedirs(DIR, exist_ok=True)
    authority("ca", "Tessivo Test Root")
    authority("other-ca", "Untrusted Test Root")
    tsa_ext = ("keyUsage=critical,digitalSignature", "extendedKeyUsage=critical,timeStamping")
    leaf("tsa", "Tessivo Test TSA", "ca", *tsa_ext)
    leaf("tsa-untrusted", "Untrusted TSA", "other-ca", *tsa_ext)
    tls_ext = ("keyUsage=critical,digitalSignature", "extendedKeyUsage=serverAuth")
    leaf("server", "127.0.0.1", "ca", *tls_ext, "subjectAltName=IP:127.0.0.1,DNS:localhost")
    leaf("wronghost", "other.test", "ca", *tls_ext, "subjectAltName=DNS:other.test")
    leaf("selfsigned", "127.0.0.1", None, *tls_ext, "subjectAltName=IP:127.0.0.1")
    leaf("unknownca", "127.0.0.1", "other-ca", *tls_ext, "subjectAltName=IP:127.0.0.1")
    with open(path("tsa.cnf"), "w") as f:
        f.write(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {path("tsaserial")}
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = md5, sha1, sha256, sha384, sha512
accuracy = secs:1
clock_precision_digits = 0
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""")


def tlv(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, "big")
        head = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + head + content


def rejection(text):
    status = tlv(0x02, b"\x02") + tlv(0x30, tlv(0x0C, text.encode("utf-8"))) + tlv(0x03, b"\x05\x20")
    return tlv(0x30, tlv(0x30, status))


REJECT_TEXT = ("Anfrage abgelehnt \u2013 " + "the policy of this authority does not allow the request; " * 6)[:300]


def children(der, start, end):
    """(tag, content start, content end) of each element in der[start:end]."""
    out = []
    i = start
    while i < end:
        tag = der[i]
        n = der[i + 1]
        i += 2
        if n & 0x80:
            k = n & 0x7F
            n = int.from_bytes(der[i:i + k], "big")
            i += k
        out.append((tag, i, i + n))
        i += n
    return out


def changed_query(query, what):
    q = bytearray(query)
    top = children(q, 0, len(q))[0]
    parts = children(q, top[1], top[2])
    if what == "imprint":
        octets = children(q, parts[1][1], parts[1][2])[1]
        q[octets[2] - 1] ^= 0xFF
    else:
        nonce = [p for p in parts if p[0] == 0x02][1]
        q[nonce[2] - 1] ^= 0xFF
    return bytes(q)


def reply(query, signer):
    with LOCK:
        qf = path("query.tsq")
        rf = path("reply.tsr")
        with open(qf, "wb") as f:
            f.write(query)
        run("ts", "-reply", "-config", path("tsa.cnf"), "-queryfile", qf, "-signer", path(signer + ".pem"),
            "-inkey", path(signer + ".key"), "-out", rf)
        with open(rf, "rb") as f:
            return f.read()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/octet-stream", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        auth = self.headers.get("Authorization")
        with LOCK:
            with open(path("requests.log"), "a") as f:
                f.write(f"{self.command} {self.path} {'auth' if auth else '-'}\n")
            with open(path("agents.log"), "a") as f:
                f.write(f"{self.path}\t{self.headers.get('User-Agent', '')}\n")
        p = self.path
        for kind in ("/short/", "/stall/", "/headfail/"):
            if p.startswith(kind):
                return self.served_oddly(kind, p[len(kind):].split("?")[0])
        if p.startswith("/files/"):
            name = p[len("/files/"):].split("?")[0]
            file = os.path.join(DIR, "www", name)
            if ".." in name.split("/") or not os.path.isfile(file):
                return self.answer(404, b"no such file\n", "text/plain")
            with open(file, "rb") as f:
                return self.answer(200, f.read(), "application/octet-stream")
        if p.startswith("/notice"):
            return self.answer(200, b"", "text/plain")
        if p.startswith("http://"):
            return self.echo(body, proxied=True)
        if p == "/hang":
            self.connection.recv(1)  # until the client gives up
            self.close_connection = True
            return
        if p == "/echo":
            return self.echo(body)
        if p.startswith("/status/"):
            code = int(p[len("/status/"):])
            return self.answer(code, f"status {code}\n".encode(), "text/plain")
        if p == "/redirect-http":
            return self.answer(302, b"", headers=[("Location", f"http://127.0.0.1:{PORTS['http']}/echo")])
        if p == "/redirect-https":
            return self.answer(302, b"", headers=[("Location", f"https://127.0.0.1:{PORTS['https']}/echo")])
        if p == "/redirect-loop":
            return self.answer(302, b"", headers=[("Location", "/redirect-loop")])
        if p == "/tsa-garbage":
            return self.answer(200, b"this is no DER at all", "application/timestamp-reply")
        if p == "/tsa-huge":
            return self.answer(200, b"\0" * (2 * 1024 * 1024), "application/timestamp-reply")
        if p == "/tsa-reject":
            return self.answer(200, rejection(REJECT_TEXT), "application/timestamp-reply")
        if p == "/tsa-reject-probe":
            key = self.server.server_address[1]
            with LOCK:
                first = key not in PROBED
                PROBED.add(key)
            if not first:
                return self.answer(200, rejection(REJECT_TEXT), "application/timestamp-reply")
            return self.answer(200, reply(body, "tsa"), "application/timestamp-reply")
        if p == "/tsa-auth":
            expected = "Basic " + base64.b64encode(b"user:secret").decode()
            if auth != expected:
                return self.answer(401, b"", headers=[("WWW-Authenticate", 'Basic realm="tsa"')])
            return self.answer(200, reply(body, "tsa"), "application/timestamp-reply")
        if p in ("/tsa", "/tsa-untrusted", "/tsa-wrong-imprint", "/tsa-wrong-nonce"):
            signer = "tsa-untrusted" if p == "/tsa-untrusted" else "tsa"
            if p == "/tsa-wrong-imprint":
                body = changed_query(body, "imprint")
            elif p == "/tsa-wrong-nonce":
                body = changed_query(body, "nonce")
            return self.answer(200, reply(body, signer), "application/timestamp-reply")
        return self.answer(404, b"no such path\n", "text/plain")

    def served_oddly(self, kind, name):
        file = os.path.join(DIR, "www", name)
        if ".." in name.split("/") or not os.path.isfile(file):
            return self.answer(404, b"no such file\n", "text/plain")
        with open(file, "rb") as f:
            data = f.read()
        if kind == "/headfail/" and self.command == "HEAD":
            return self.answer(500, b"", "text/plain")
        if self.command == "HEAD" or kind == "/headfail/":
            return self.answer(200, data)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.close_connection = True
        if kind == "/short/":
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            return
        self.wfile.write(data[:1024])
        self.wfile.flush()
        try:
            self.connection.recv(1)  # until the client gives up
        except OSError:
            pass

    def echo(self, body, proxied=False):
        record = {"method": self.command, "path": self.path, "authorization": self.headers.get("Authorization", ""),
                  "user_agent": self.headers.get("User-Agent", ""), "body_len": len(body), "proxied": proxied,
                  "content_type": self.headers.get("Content-Type", "")}
        self.answer(200, json.dumps(record).encode(), "application/json")

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any

    def do_CONNECT(self):
        auth = self.headers.get("Proxy-Authorization")
        with LOCK:
            with open(path("requests.log"), "a") as f:
                f.write(f"CONNECT {self.path} {'auth' if auth else '-'}\n")
        host, _, port = self.path.rpartition(":")
        self.close_connection = True
        if host != "127.0.0.1":
            return self.answer(403, b"", "text/plain")
        try:
            upstream = socket.create_connection((host, int(port)), timeout=30)
        except OSError:
            return self.answer(502, b"", "text/plain")
        self.send_response(200, "Connection established")
        self.end_headers()
        ends = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(ends, [], [], 60)
                if not readable:
                    break
                for end in readable:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()


def listen(name, cert=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(path(cert + ".pem"), path(cert + ".key"))
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    PORTS[name] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    make_pki()
    listen("http")
    listen("https", "server")
    listen("selfsigned", "selfsigned")
    listen("wronghost", "wronghost")
    listen("unknownca", "unknownca")
    print(json.dumps(PORTS), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
