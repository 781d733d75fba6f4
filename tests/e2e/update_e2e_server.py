#!/usr/bin/env python3
"""The service origin and update server of the update end-to-end tests, on one HTTPS origin:
  GET  /                                 the service page (update_e2e_page.html), with
                                         its serial number: 1 for the first page served
  GET  /update/linux/x86_64/<current>    the manifest while <current> is older than its
                                         version, else 204 (what a real update server does)
  GET  /releases/<file>                  files of the site folder's releases/ and tampered/
  POST /report                           a page's report
It tells the test what happens on standard output, one line each:
  LISTENING <port> | REQUEST <method> <path> | DOWNLOADED <path> <bytes> | REPORT <json>
  | BROKEN OFF <path> <bytes handed over> of <bytes>
It ends when its standard input does (the test closes it when it is done).
Usage: update_e2e_server.py <cert> <key> <host> <port> <site folder> <manifest>
"""
import json
import os
import re
import ssl
import sys
import threading
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import https_server  # noqa: E402
from https_server import say  # noqa: E402

cert_file, key_file, host, port, site, manifest_file = sys.argv[1:7]
with open(manifest_file, "rb") as f:
    MANIFEST = f.read()
NEWEST = json.loads(MANIFEST)["version"]
with open(os.path.join(HERE, "update_e2e_page.html"), encoding="utf-8") as f:
    PAGE = f.read()
PAGES_SERVED = [0]
LOCK = threading.Lock()
UPDATE = re.compile(r"^/update/linux/x86_64/([^/]+)$")


def older(a, b):
    """Plain major.minor.patch order: all the tests' versions are of that form."""
    return [int(x) for x in a.split(".")[:3]] < [int(y) for y in b.split(".")[:3]]


def typed(status, content_type=None, body=b""):
    headers = {"Content-Type": content_type, "Cache-Control": "no-store"} if content_type else {}
    return {"status": status, "headers": headers, "body": body}


class Handler(https_server.Handler):
    def answer(self):
        path = urllib.parse.urlsplit(self.path).path
        say("REQUEST " + self.command + " " + path)
        update = UPDATE.match(path)
        if self.command == "POST" and path == "/report":
            say("REPORT " + self.request_body().decode("utf-8", "replace"))
            self.no_content()
        elif path in ("/", "/index.html"):
            with LOCK:
                PAGES_SERVED[0] += 1
                serial = PAGES_SERVED[0]
            page = PAGE.replace("__PAGE__", str(serial), 1).encode()
            self.respond(typed(200, "text/html; charset=utf-8", page))
        elif update:
            current = urllib.parse.unquote(update.group(1))
            if older(current, NEWEST):
                self.respond(typed(200, "application/json", MANIFEST))
            else:
                self.no_content()
        elif path.startswith("/releases/"):
            self.release(path)
        else:
            self.respond(typed(404, "text/plain", b"not found"))

    do_GET = do_POST = answer

    def release(self, path):
        relative = os.path.normpath(urllib.parse.unquote(path[len("/releases/"):]))
        folder = "" if relative.startswith("tampered/") else "releases"
        file = os.path.join(site, folder, relative)
        if relative.startswith("..") or not os.path.isfile(file):
            self.respond(typed(404, "text/plain", b"not found"))
            return
        size = os.path.getsize(file)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        # Every byte handed over is a whole download; anything less, a download the client
        # broke off.
        handed = 0
        try:
            with open(file, "rb") as f:
                while piece := f.read(65536):
                    self.wfile.write(piece)
                    handed += len(piece)
            self.wfile.flush()
        except (OSError, ssl.SSLError):
            self.close_connection = True
        if handed == size:
            say("DOWNLOADED %s %d" % (path, size))
        else:
            say("BROKEN OFF %s %d of %d" % (path, handed, size))


server = https_server.https_server(Handler, cert_file, key_file, host, int(port))
https_server.exit_when_stdin_ends()
say("LISTENING %d" % server.server_address[1])
server.serve_forever()
