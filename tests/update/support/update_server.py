#!/usr/bin/env python3
"""A scripted HTTPS update server for the tests.

Usage: update_server.py CERT KEY ROUTES LOG [PORT [ADDRESS]]
ROUTES is a JSON object mapping a path to a list of responses (tests/support/https_server.py
describes them; "{{SELF}}" stands for the server's own origin and
"{{HOST}}" for the host (and port) that the request named), used in turn (the last one
again once the list is used up). It listens on ADDRESS (default 127.0.0.1), PORT (default:
any free one), printed on standard output once the server
listens. Every request is appended to LOG as a JSON line {"path", "headers"}.
"""
import json
import os
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import https_server  # noqa: E402

cert, key, routes_file, log_file = sys.argv[1:5]
with open(routes_file) as f:
    ROUTES = json.load(f)
COUNTS = {}
LOCK = threading.Lock()


class Handler(https_server.Handler):
    def do_GET(self):
        with LOCK:
            with open(log_file, "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
            answers = ROUTES.get(self.path)
            index = COUNTS.get(self.path, 0)
            COUNTS[self.path] = index + 1
        if not answers:
            self.respond({"status": 404})
            return
        self.respond(answers[min(index, len(answers) - 1)],
                     {"SELF": ORIGIN, "HOST": self.headers.get("Host", "")})


port = int(sys.argv[5]) if len(sys.argv) > 5 else 0
address = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
server = https_server.https_server(Handler, cert, key, host=address, port=port)
ORIGIN = "https://%s:%d" % (address, server.server_address[1])
print(server.server_address[1], flush=True)
server.serve_forever()
