// The tests' HTTPS server: serves the files of one folder and passes what pages report back to
// the test on standard output, one line each:
//   LISTENING <port>
//   REQUEST <method> <path>
//   REPORT <body of a POST to /report, on one line>
// GET /attachment?name=<file name>&body=<text> answers <text> as an attachment named <file name>.
// With hold=1 it sends only the first KiB (the text padded with dots) and holds the rest back;
// when the client goes away without it, it says so as a page would: REPORT {"abandoned": <name>}.
// Usage: node test_server.js <folder> <cert> <key> <host> <port>
"use strict";
const fs = require("fs");
const https = require("https");
const path = require("path");

const [root, certFile, keyFile, host, port] = process.argv.slice(2);
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8" };

function out(line) {
  process.stdout.write(line.replace(/\r?\n/g, " ") + "\n");
}

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (request, response) => {
    const url = new URL(request.url, "https://" + (request.headers.host || "localhost"));
    out("REQUEST " + request.method + " " + url.pathname);
    // Built-in pages report from their own origin.
    response.setHeader("Access-Control-Allow-Origin", "*");
    if (request.method === "POST" && url.pathname === "/report") {
      let body = "";
      request.setEncoding("utf8");
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        out("REPORT " + body);
        response.writeHead(204);
        response.end();
      });
      return;
    }
    if (url.pathname === "/attachment") {
      const name = url.searchParams.get("name") || "attachment";
      response.writeHead(200, {
        "Content-Type": "application/octet-stream",
        "Content-Disposition": 'attachment; filename="' + name.replace(/["\\\r\n]/g, "_") + '"',
      });
      if (url.searchParams.get("hold") === "1") {
        // Enough for the client to sniff the type and decide on the response.
        response.write((url.searchParams.get("body") || "").padEnd(1024, "."));
        response.on("close", () => out("REPORT " + JSON.stringify({ abandoned: name })));
        return;
      }
      response.end(url.searchParams.get("body") || "");
      return;
    }
    let file = path.normalize(path.join(root, decodeURIComponent(url.pathname)));
    if (!file.startsWith(path.resolve(root))) {
      response.writeHead(403);
      response.end();
      return;
    }
    if (fs.existsSync(file) && fs.statSync(file).isDirectory()) {
      file = path.join(file, "index.html");
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404);
        response.end("not found");
        return;
      }
      response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      response.end(data);
    });
  },
);
server.listen(Number(port), host, () => out("LISTENING " + server.address().port));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
