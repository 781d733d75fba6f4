#!/usr/bin/env python3
"""Local HTTPS service for the benchmarks.

Serves what the client and the floor windows load from the service origin:
  GET  /               the page chosen with POST /control (start or echo page)
  GET  /update/<target>/<arch>/<current>
                       204: no update pending; once a release is offered (below), its
                       manifest while <current> is older than the release's version
  GET  /releases/NAME  a file of the offered release's folder, from memory, in 1 MiB writes
  GET  /blob           BLOB_SIZE bytes with Content-Length, from memory, in 1 MiB writes
  POST /report         the page's figures; printed on stdout as "REPORT <json>"
  POST /control        {"page": "start"|"echo", "command": ..., "count": ...,
                        "floor": "message"|"fetch"|"extension",
                        "release": {"manifest": FILE, "folder": FOLDER} | null}

What the update figure times is printed on stdout as "EVENT <json>" with the wall-clock
instant: each update request and its answer, the start and end of each release download.

Listens on both ::1 and 127.0.0.1 (dual stack) so "localhost" reaches it either way.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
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
    release = None  # {"manifest": bytes, "version": (major, minor, patch), "folder": path}
    files = {}  # release files read once: path -> bytes


def event(what, **fields):
    sys.stdout.write("EVENT " + json.dumps(dict(fields, what=what, t=time.time())) + "\n")
    sys.stdout.flush()


def numeric_version(text):
    """major.minor.patch as a tuple: the benchmark's releases are all of that form."""
    return tuple(int(part) for part in text.split("-")[0].split("+")[0].split("."))


def offer_release(settings):
    if not settings:
        return None
    with open(settings["manifest"], "rb") as f:
        manifest = f.read()
    return {"manifest": manifest, "version": numeric_version(json.loads(manifest)["version"]),
            "folder": settings["folder"]}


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

    def send_large(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        view = memoryview(body)
        for at in range(0, len(body), CHUNK):
            self.wfile.write(view[at:at + CHUNK])

    def update(self):
        current = urllib.parse.unquote(self.path.rsplit("/", 1)[1])
        event("update-request", version=current)
        with State.lock:
            release = State.release
        if release and numeric_version(current) < release["version"]:
            self.send_body(200, release["manifest"], "application/json")
            event("update-answer", version=current, status=200)
        else:
            self.send_response(204)
            self.send_header("Content-Length", "0")
            self.end_headers()
            event("update-answer", version=current, status=204)

    def release_file(self):
        with State.lock:
            release = State.release
        name = urllib.parse.unquote(self.path[len("/releases/"):])
        if not release or "/" in name or name.startswith("."):
            self.send_body(404, b"not found\n", "text/plain")
            return
        path = os.path.join(release["folder"], name)
        with State.lock:
            body = State.files.get(path)
        if body is None:
            try:
                with open(path, "rb") as f:
                    body = f.read()
            except OSError:
                self.send_body(404, b"not found\n", "text/plain")
                return
            with State.lock:
                State.files[path] = body
        event("download-start", file=name)
        self.send_large(body)
        event("download-end", file=name, bytes=len(body))

    def do_GET(self):
        if self.path.startswith("/update/"):
            self.update()
        elif self.path.startswith("/releases/"):
            self.release_file()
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
            if "release" in req:
                release = offer_release(req["release"])
                with State.lock:
                    State.release = release
                    State.files = {}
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
