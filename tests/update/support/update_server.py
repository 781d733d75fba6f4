#!/usr/bin/env python3
"""A scripted HTTPS update server for the tests.

Usage: update_server.py CERT KEY ROUTES LOG
ROUTES is a JSON object mapping a path to a list of responses, used in turn (the last one
again once the list is used up). A response is an object with:
  status          HTTP status (default 200)
  headers         extra headers {name: value}
  body            text body, in which "{{SELF}}" stands for the server's own origin and
                  "{{HOST}}" for the host (and port) that the request named, or
  body_file       a file whose bytes are the body
  content_length  "auto" (default: the body's size), "none" (no header, the body ends when
                  the connection closes) or a text sent as the header's value
  chunked         send the body with chunked transfer encoding
  delay           seconds to wait before answering
  stall_after     after this many body bytes, wait `stall` seconds before the rest
The port is printed on standard output once the server listens. Every request is appended
to LOG as a JSON line {"path", "headers"}.
"""
import http.server
import json
import ssl
import sys
import threading
import time

cert, key, routes_file, log_file = sys.argv[1:5]
with open(routes_file) as f:
    ROUTES = json.load(f)
COUNTS = {}
LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOCK:
            with open(log_file, "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
            answers = ROUTES.get(self.path)
            index = COUNTS.get(self.path, 0)
            COUNTS[self.path] = index + 1
        if not answers:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        r = answers[min(index, len(answers) - 1)]
        time.sleep(r.get("delay", 0))
        if "body_file" in r:
            with open(r["body_file"], "rb") as f:
                body = f.read()
        else:
            body = (r.get("body", "").replace("{{SELF}}", ORIGIN)
                    .replace("{{HOST}}", self.headers.get("Host", "")).encode())
        self.send_response(r.get("status", 200))
        for name, value in r.get("headers", {}).items():
            self.send_header(name, value)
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

    def write_piece(self, piece, chunked):
        if chunked:
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            self.wfile.write(piece)
        self.wfile.flush()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
ORIGIN = "https://127.0.0.1:%d" % server.server_address[1]
print(server.server_address[1], flush=True)
server.serve_forever()
