#!/usr/bin/env python3
"""The tests' HTTPS server: serves the files of one folder and passes what pages report back to
the test on standard output, one line each:
  LISTENING <port>
  REQUEST <method> <path>
  REPORT <body of a POST to /report, on one line>
GET /attachment?name=<file name>&body=<text> answers <text> as an attachment named <file name>.
With hold=1 it sends only the first KiB (the text padded with dots) and holds the rest back;
when the client goes away without it, it says so as a page would: REPORT {"abandoned": <name>}.
It ends when its standard input does.
Usage: test_server.py <folder> <cert> <key> <host> <port>
"""
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
import https_server  # noqa: E402
from https_server import say  # noqa: E402

root, cert_file, key_file, host, port = sys.argv[1:6]
ROOT = os.path.realpath(root)
TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}
# Built-in pages report from their own origin.
EVERYONE = {"Access-Control-Allow-Origin": "*"}


class Handler(https_server.Handler):
    def answer(self):
        url = urllib.parse.urlsplit(self.path)
        say("REQUEST " + self.command + " " + url.path)
        if self.command == "POST" and url.path == "/report":
            say("REPORT " + self.request_body().decode("utf-8", "replace"))
            self.no_content(EVERYONE)
            return
        if url.path == "/attachment":
            self.attachment(urllib.parse.parse_qs(url.query))
            return
        self.file(urllib.parse.unquote(url.path))

    do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = do_DELETE = answer

    def attachment(self, query):
        name = query.get("name", ["attachment"])[0] or "attachment"
        body = query.get("body", [""])[0]
        headers = dict(EVERYONE)
        headers["Content-Type"] = "application/octet-stream"
        headers["Content-Disposition"] = 'attachment; filename="%s"' % re.sub(
            r'["\\\r\n]', "_", name)
        if query.get("hold", [""])[0] != "1":
            self.respond({"headers": headers, "body": body})
            return
        # Enough for the client to sniff the type and decide on the response; the rest never
        # comes.
        self.close_connection = True
        self.send_response(200)
        for header, value in headers.items():
            self.send_header(header, value)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.write_piece(body.ljust(1024, ".").encode(), chunked=True)
        self.wait_for_client_to_go()
        say("REPORT " + https_server.json_line({"abandoned": name}))

    def file(self, path):
        file = os.path.normpath(os.path.join(ROOT, "." + path))
        if not (file + os.sep).startswith(ROOT + os.sep):
            self.respond({"status": 403, "headers": EVERYONE})
            return
        if os.path.isdir(file):
            file = os.path.join(file, "index.html")
        try:
            with open(file, "rb") as f:
                data = f.read()
        except OSError:
            self.respond({"status": 404, "headers": EVERYONE, "body": "not found"})
            return
        headers = dict(EVERYONE)
        headers["Content-Type"] = TYPES.get(os.path.splitext(file)[1], "application/octet-stream")
        self.respond({"headers": headers, "body": data})


server = https_server.https_server(Handler, cert_file, key_file, host, int(port))
https_server.exit_when_stdin_ends()
say("LISTENING %d" % server.server_address[1])
server.serve_forever()
