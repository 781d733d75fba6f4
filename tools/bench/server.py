#!/usr/bin/env python3
"""Local HTTPS service for the benchmarks.

Serves what the client and the floor windows load from the service origin:
  GET  /               the page chosen with POST /control (start or echo page)
  GET  /update/...     204: no update pending
  GET  /blob           BLOB_SIZE bytes with Content-Length, from memory, in 1 MiB writes
  POST /report         the page's figures; printed on stdout as "REPORT <json>"
  POST /control        {"page": "start"|"echo", "command": ..., "count": ...,
                        "floor": "message"|"fetch"|"extension"}

Listens on both ::1 and 127.0.0.1 (dual stack) so "localhost" reaches it either way.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
CHUNK = 1 << 20


class State:
    lock = threading.Lock()
    page = "start"
    command = "xem_may"
    count = 10000
    floor = "message"
    blob_size = 256 << 20
    chunk = os.urandom(CHUNK)


def page_body():
    with State.lock:
        page, command, count, floor = State.page, State.command, State.count, State.floor
    with open(os.path.join(PAGES, page + ".html"), encoding="utf-8") as f:
        text = f.read()
    text = text.replace("@COMMAND@", command).replace("@FLOOR@", floor)
    return text.replace("@COUNT@", str(int(count))).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, ctype="text/html; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        # Cross-origin isolation lets the engine give the page its finest timer.
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path.startswith("/update/"):
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/blob":
            size = State.blob_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            view = memoryview(State.chunk)
            left = size
            while left:
                n = min(left, CHUNK)
                self.wfile.write(view[:n])
                left -= n
        elif self.path.split("?")[0] in ("/", "/index.html"):
            self.send_body(200, page_body())
        elif self.path == "/favicon.ico":
            self.send_body(404, b"", "text/plain")
        else:
            self.send_body(404, b"not found\n", "text/plain")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        if self.path == "/report":
            sys.stdout.write("REPORT " + body.decode("utf-8", "replace").replace("\n", " ") + "\n")
            sys.stdout.flush()
            self.send_body(204, b"", "text/plain")
        elif self.path == "/control":
            req = json.loads(body or b"{}")
            with State.lock:
                State.page = req.get("page", State.page)
                State.command = req.get("command", State.command)
                State.count = int(req.get("count", State.count))
                State.floor = req.get("floor", State.floor)
            self.send_body(204, b"", "text/plain")
        else:
            self.send_body(404, b"not found\n", "text/plain")


class DualStackServer(ThreadingHTTPServer):
    address_family = socket.AF_INET6
    daemon_threads = True
    request_queue_size = 64

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--blob-size", type=int, default=256 << 20)
    args = ap.parse_args()
    State.blob_size = args.blob_size

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server = DualStackServer(("::", args.port), Handler)
    # The handshake runs in each request's own thread, not in the accepting loop.
    server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)

    orig_finish = server.finish_request

    def finish_request(request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        orig_finish(request, client_address)

    server.finish_request = finish_request
    print("LISTENING", args.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
