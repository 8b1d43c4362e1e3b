"""A stand-in for the public airfoil coordinate database, on 127.0.0.1 only.

One port serves HTTPS and plain HTTP, as the real host does for the two URLs of a profile:
a connection whose first byte is 0x16 (a TLS handshake record) is wrapped in TLS with a
self-signed certificate for 127.0.0.1 and localhost, made by openssl at start; any other
first byte means plain HTTP. Paths answer what a test sets with `route`; any other path is a
404. Every connection and every request is logged.

Also at hand: `silent_address`, a socket that listens but never accepts (a connection is
made, no status ever comes), and `refused_address`, a port that refuses connections.

The server stops by itself after `lifetime` seconds, and every connection is bounded by a
socket timeout, so nothing outlives a test run.
"""
import os
import socket
import ssl
import subprocess
import threading
import time

REASONS = {200: "OK", 301: "Moved Permanently", 302: "Found", 404: "Not Found",
           500: "Internal Server Error"}


class Response:
    """What one path answers.

    status, body, location: the status code, the body bytes and an optional Location header.
    status_delay: seconds of silence before the status line (a late status).
    trickle: seconds between single bytes of the body (a trickling body).
    cut_short: announce more bytes than are sent, then close (a body cut short).
    endless: after `body`, send `body` again and again until the client goes away; with
        `length` None no Content-Length is announced (the close would end the body).
    length: the Content-Length to announce in place of the body's own (None: none at all,
        allowed only for an endless body).
    headers: further (name, value) header lines, such as ("Content-Encoding", "gzip").
    """

    def __init__(self, status=200, body=b"", location=None, status_delay=0.0, trickle=0.0,
                 cut_short=False, endless=False, length=..., headers=()):
        self.status = status
        self.body = body
        self.location = location
        self.status_delay = status_delay
        self.trickle = trickle
        self.cut_short = cut_short
        self.endless = endless
        self.length = length
        self.headers = tuple(headers)


class Request:
    """One logged request."""

    def __init__(self, scheme, method, path, headers, at):
        self.scheme = scheme
        self.method = method
        self.path = path
        self.headers = headers  # (name, value) pairs in the order received
        self.at = at  # time.monotonic() when the request head was read
        self.body_sent = 0  # body bytes handed to the socket so far


def make_certificate(directory):
    """A self-signed certificate and key for 127.0.0.1 and localhost; returns both paths."""
    cert = os.path.join(directory, "db-cert.pem")
    key = os.path.join(directory, "db-key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    return cert, key


class AirfoilDbServer:
    """The stand-in database; use as a context manager or call start() and stop()."""

    def __init__(self, directory, lifetime=900.0, connection_timeout=30.0):
        self.cert_file, key_file = make_certificate(directory)
        self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._tls.load_cert_chain(self.cert_file, key_file)
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._silent = socket.create_server(("127.0.0.1", 0), backlog=1)
        self._refused = socket.socket()
        self._refused.bind(("127.0.0.1", 0))  # bound, never listening: connections are refused
        self._lifetime = lifetime
        self._connection_timeout = connection_timeout
        self._stopping = threading.Event()
        self._lock = threading.Lock()
        self._routes = {}
        # "https", "http" or "tls refused" per connection, in the order they were accepted; a
        # slot is taken at accept time and filled once the connection's kind is known.
        self._connections = []
        self.requests = []

    # ---- set-up by tests --------------------------------------------------------------

    @property
    def host(self):
        return f"127.0.0.1:{self.port}"

    @property
    def silent_address(self):
        return "127.0.0.1:%d" % self._silent.getsockname()[1]

    @property
    def refused_address(self):
        return "127.0.0.1:%d" % self._refused.getsockname()[1]

    def url(self, scheme, name):
        return f"{scheme}://{self.host}/ads/coord/{name}.dat"

    def route(self, name, response, scheme=None):
        """Answers /ads/coord/<name>.dat with `response`, for one scheme or both."""
        with self._lock:
            self._routes[(scheme, f"/ads/coord/{name}.dat")] = response

    @property
    def connections(self):
        """The kinds of the accepted connections, in accept order. Waits (at most 5 s) for
        connections whose kind is not known yet, such as a TLS handshake the client gave up."""
        deadline = time.monotonic() + 5.0
        while True:
            with self._lock:
                kinds = list(self._connections)
            if None not in kinds or time.monotonic() > deadline:
                return kinds
            time.sleep(0.01)

    def reset(self):
        with self._lock:
            self._routes.clear()
            self._connections.clear()
            self.requests.clear()

    def paths(self, scheme=None):
        with self._lock:
            return [r.path for r in self.requests if scheme in (None, r.scheme)]

    # ---- life cycle -------------------------------------------------------------------

    def start(self):
        threading.Thread(target=self._serve, daemon=True).start()
        timer = threading.Timer(self._lifetime, self.stop)
        timer.daemon = True
        timer.start()
        return self

    def stop(self):
        self._stopping.set()
        for s in (self._listener, self._silent, self._refused):
            s.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- serving ----------------------------------------------------------------------

    def _serve(self):
        self._listener.settimeout(0.2)
        while not self._stopping.is_set():
            try:
                conn, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                slot = len(self._connections)
                self._connections.append(None)
            threading.Thread(target=self._handle, args=(conn, slot), daemon=True).start()

    def _handle(self, conn, slot):
        conn.settimeout(self._connection_timeout)
        try:
            scheme = "http"
            first = conn.recv(1, socket.MSG_PEEK)
            if first == b"\x16":
                scheme = "https"
                try:
                    conn = self._tls.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError):
                    self._log_connection(slot, "tls refused")
                    return
            self._log_connection(slot, scheme)
            head = self._read_head(conn)
            if head is None:
                return
            self._answer(conn, scheme, head)
        except OSError:
            pass
        finally:
            conn.close()

    def _log_connection(self, slot, kind):
        with self._lock:
            if slot < len(self._connections):  # not cleared by a reset meanwhile
                self._connections[slot] = kind

    def _read_head(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk or len(data) > 65536:
                return None
            data += chunk
        return data.split(b"\r\n\r\n", 1)[0].decode("latin-1")

    def _answer(self, conn, scheme, head):
        lines = head.split("\r\n")
        method, path, _ = lines[0].split(" ", 2)
        headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        request = Request(scheme, method, path, headers, time.monotonic())
        with self._lock:
            self.requests.append(request)
            response = self._routes.get((scheme, path)) or self._routes.get((None, path))
        if response is None:
            response = Response(404, b"<html><body>Not Found</body></html>")
        if response.status_delay and self._stopping.wait(response.status_delay):
            return
        length = response.length
        if length is ...:
            length = len(response.body) + (1000 if response.cut_short else 0)
        status = f"HTTP/1.1 {response.status} {REASONS.get(response.status, 'Status')}\r\n"
        extra = f"Location: {response.location}\r\n" if response.location else ""
        extra += "".join(f"{name}: {value}\r\n" for name, value in response.headers)
        if length is not None:
            extra = f"Content-Length: {length}\r\n" + extra
        conn.sendall((status + extra + "Connection: close\r\n\r\n").encode("latin-1"))
        if response.trickle:
            for i in range(len(response.body)):
                if self._stopping.wait(response.trickle):
                    return
                self._send(conn, request, response.body[i:i + 1])
        else:
            self._send(conn, request, response.body)
        while response.endless and response.body and not self._stopping.is_set():
            self._send(conn, request, response.body)  # ends with an OSError once the client left

    def _send(self, conn, request, data):
        conn.sendall(data)
        with self._lock:
            request.body_sent += len(data)
