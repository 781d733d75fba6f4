"""What the tests' HTTPS servers share: one response model, the TLS listener, and the lines
they tell the test on standard output.

A response is an object (a dict, as the tests write it in JSON) with:
  status          HTTP status (default 200)
  headers         extra headers {name: value}
  body            text body, in which "{{NAME}}" stands for the origin the server names NAME
                  (in header values too), or
  body_file       a file whose bytes are the body
  content_length  "auto" (default: the body's size), "none" (no header, the body ends when
                  the connection closes) or a text sent as the header's value
  chunked         send the body with chunked transfer encoding
  delay           seconds to wait before answering
  stall_after     after this many body bytes, wait `stall` seconds before the rest
A server may add answers of its own on top (hostile_server.py: answers that never end).
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time


def say(line):
    """One line to the test on standard output."""
    sys.stdout.write(line.replace("\r\n", " ").replace("\n", " ") + "\n")
    sys.stdout.flush()


def with_origins(text, origins):
    for name, origin in origins.items():
        text = text.replace("{{" + name + "}}", origin)
    return text


def body_of(response, origins):
    if "body_file" in response:
        with open(response["body_file"], "rb") as f:
            return f.read()
    body = response.get("body", "")
    return body if isinstance(body, bytes) else with_origins(body, origins).encode()


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


def exit_when_stdin_ends():
    """Ends the server once the test closes its standard input (or goes)."""

    def watch():
        while sys.stdin.buffer.read(65536):
            pass
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


class Handler(http.server.BaseHTTPRequestHandler):
    """Answers with `respond`; silent about clients that go away or refuse the certificate."""

    protocol_version = "HTTP/1.1"

    def setup(self):
        self.request.do_handshake()
        super().setup()

    def log_message(self, *args):
        pass

    def path_only(self):
        return self.path.split("?", 1)[0].split("#", 1)[0]

    def request_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def respond(self, r, origins=None):
        """Sends the response `r` of the model above."""
        origins = origins or {}
        time.sleep(r.get("delay", 0))
        body = body_of(r, origins)
        self.send_response(r.get("status", 200))
        for name, value in r.get("headers", {}).items():
            self.send_header(name, with_origins(value, origins))
        length = r.get("content_length", "auto")
        chunked = r.get("chunked", False)
        if length == "auto":
            if not chunked:
                self.send_header("Content-Length", str(len(body)))
        elif length == "none":
            self.close_connection = True
            if not chunked:
                self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", length)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if self.command == "HEAD":
            self.wfile.flush()
            return
        stall_after = r.get("stall_after")
        pos = 0
        while pos < len(body):
            piece = body[pos:pos + 16384]
            if stall_after is not None and pos <= stall_after < pos + len(piece):
                piece = body[pos:stall_after] if stall_after > pos else b""
                if piece:
                    self.write_piece(piece, chunked)
                    pos += len(piece)
                self.wfile.flush()
                time.sleep(r.get("stall", 0))
                stall_after = None
                continue
            self.write_piece(piece, chunked)
            pos += len(piece)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def no_content(self, headers=None):
        """204: no body, and no Content-Length either."""
        self.send_response(204)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.flush()

    def write_piece(self, piece, chunked):
        if chunked:
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            self.wfile.write(piece)
        self.wfile.flush()

    def wait_for_client_to_go(self):
        """Blocks until the client closes the connection (or breaks it off)."""
        try:
            while self.connection.recv(4096):
                pass
        except (OSError, ssl.SSLError):
            pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away or refused us is no news


def https_server(handler, cert, key, host="127.0.0.1", port=0):
    """A threading HTTPS server for `handler`; the TLS handshake happens in each connection's
    own thread, so a client that never completes one holds up nobody else."""
    server = _Server((host, port), handler)
    server.socket = tls_context(cert, key).wrap_socket(
        server.socket, server_side=True, do_handshake_on_connect=False)
    return server


def json_line(value):
    return json.dumps(value, separators=(",", ":"))
