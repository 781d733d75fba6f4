#!/usr/bin/env python3
"""A hostile update server for the hardening tests.

Usage: hostile_server.py CONFIG LOG
CONFIG is a JSON object:
  listeners  {name: {"cert": PEM, "key": PEM} for HTTPS, {} for plain HTTP,
              {"silent": true} for one that accepts connections and never says a word}
  routes     {path: response}, shared by every listener that answers
A response is one of the tests' HTTPS servers' (tests/support/https_server.py: status, headers,
body or body_file, content_length; "{{<listener>}}" stands for that listener's origin), with
these answers of its own:
  drip_headers    after the status line, send a header one byte every this many seconds,
                  for ever
  endless_headers after the status line, send header lines as fast as they go, for ever
  endless         after the headers, send the body (or 64 KiB of "x") again and again, for ever
  stall_after     after this many body bytes, send nothing more and keep the connection open
Every connection is closed after one answer. Once all listeners listen, one JSON line
{name: port} goes to standard output. Each request is appended to LOG as a JSON line
{"listener", "path"}.
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import https_server  # noqa: E402

config_file, log_file = sys.argv[1:3]
with open(config_file) as f:
    CONFIG = json.load(f)
LOCK = threading.Lock()
ORIGINS = {}
HELD = []  # connections kept open on purpose


def log(listener, path):
    with LOCK:
        with open(log_file, "a") as out:
            out.write(json.dumps({"listener": listener, "path": path}) + "\n")


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
        if len(data) > 65536:
            return None
    line = data.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    return parts[1] if len(parts) >= 2 else None


def hold_forever(conn):
    HELD.append(conn)
    while True:
        time.sleep(3600)


def answer(conn, r):
    status = r.get("status", 200)
    conn.sendall(b"HTTP/1.1 %d Hostile\r\n" % status)
    if "drip_headers" in r:
        conn.sendall(b"X-Slow: ")
        while True:
            time.sleep(r["drip_headers"])
            conn.sendall(b"s")
    if r.get("endless_headers"):
        line = b"X-Endless: " + b"h" * 1000 + b"\r\n"
        while True:
            conn.sendall(line)
    body = https_server.body_of(r, ORIGINS)
    endless = r.get("endless", False)
    if endless and not body:
        body = b"x" * 65536
    headers = dict(r.get("headers", {}))
    length = r.get("content_length", "auto")
    if length == "auto" and not endless:
        headers["Content-Length"] = str(len(body))
    elif length not in ("auto", "none"):
        headers["Content-Length"] = length
    headers["Connection"] = "close"
    head = "".join("%s: %s\r\n" % (k, https_server.with_origins(v, ORIGINS))
                   for k, v in headers.items()) + "\r\n"
    conn.sendall(head.encode())
    if endless:
        while True:
            conn.sendall(body)
    stall_after = r.get("stall_after")
    if stall_after is not None:
        conn.sendall(body[:stall_after])
        hold_forever(conn)
    conn.sendall(body)


def serve(conn, listener, context):
    try:
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        path = read_request(conn)
        if path is None:
            return
        log(listener, path)
        r = CONFIG["routes"].get(path)
        if r is None:
            r = {"status": 404}
        answer(conn, r)
    except (OSError, ssl.SSLError):
        pass  # the client went away or refused us: that is the point of most routes
    finally:
        try:
            conn.close()
        except OSError:
            pass


def listen(name, settings):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(64)
    context = None
    if "cert" in settings:
        context = https_server.tls_context(settings["cert"], settings["key"])
    port = sock.getsockname()[1]
    ORIGINS[name] = ("https" if context else "http") + "://127.0.0.1:%d" % port

    def accept_loop():
        while True:
            conn, _ = sock.accept()
            if settings.get("silent"):
                HELD.append(conn)
                continue
            threading.Thread(target=serve, args=(conn, name, context), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return port


ports = {name: listen(name, settings) for name, settings in CONFIG["listeners"].items()}
print(json.dumps(ports), flush=True)
while True:
    time.sleep(3600)
