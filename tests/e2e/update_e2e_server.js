// The service origin and update server of the update end-to-end tests, on one HTTPS origin:
//   GET  /                                 the service page (update_e2e_page.html), with
//                                          its serial number: 1 for the first page served
//   GET  /update/linux/x86_64/<current>    the manifest while <current> is older than its
//                                          version, else 204 (what a real update server does)
//   GET  /releases/<file>                  files of the site folder's releases/ and tampered/
//   POST /report                           a page's report
// It tells the test what happens on standard output, one line each:
//   LISTENING <port> | REQUEST <method> <path> | DOWNLOADED <path> <bytes> | REPORT <json>
//   | BROKEN OFF <path> <bytes handed over> of <bytes>
// Usage: node update_e2e_server.js <cert> <key> <host> <port> <site folder> <manifest>
"use strict";
const fs = require("fs");
const https = require("https");
const path = require("path");

const [certFile, keyFile, host, port, site, manifestFile] = process.argv.slice(2);
const manifest = fs.readFileSync(manifestFile);
const newest = JSON.parse(manifest).version;
const page = fs.readFileSync(path.join(__dirname, "update_e2e_page.html"), "utf8");
let pagesServed = 0;

function out(line) {
  process.stdout.write(line.replace(/\r?\n/g, " ") + "\n");
}

// Plain major.minor.patch order: all the tests' versions are of that form.
function older(a, b) {
  const x = a.split(".").map(Number);
  const y = b.split(".").map(Number);
  for (let i = 0; i < 3; i++) {
    if (x[i] !== y[i]) {
      return x[i] < y[i];
    }
  }
  return false;
}

function send(response, status, type, body) {
  response.writeHead(status, type ? { "Content-Type": type, "Cache-Control": "no-store" } : {});
  response.end(body);
}

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (request, response) => {
    const url = new URL(request.url, "https://" + (request.headers.host || "localhost"));
    out("REQUEST " + request.method + " " + url.pathname);
    const update = url.pathname.match(/^\/update\/linux\/x86_64\/([^/]+)$/);
    if (request.method === "POST" && url.pathname === "/report") {
      let body = "";
      request.setEncoding("utf8");
      request.on("data", (chunk) => (body += chunk));
      request.on("end", () => {
        out("REPORT " + body);
        send(response, 204);
      });
    } else if (url.pathname === "/" || url.pathname === "/index.html") {
      pagesServed += 1;
      send(response, 200, "text/html; charset=utf-8", page.replace("__PAGE__", String(pagesServed)));
    } else if (update) {
      const current = decodeURIComponent(update[1]);
      if (older(current, newest)) {
        send(response, 200, "application/json", manifest);
      } else {
        send(response, 204);
      }
    } else if (url.pathname.startsWith("/releases/")) {
      const relative = path.normalize(decodeURIComponent(url.pathname.slice("/releases/".length)));
      const file = path.join(site, relative.startsWith("tampered/") ? "" : "releases", relative);
      if (relative.startsWith("..") || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        send(response, 404, "text/plain", "not found");
        return;
      }
      const size = fs.statSync(file).size;
      response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": size });
      const stream = fs.createReadStream(file);
      let handed = 0;
      stream.on("data", (chunk) => {
        handed += chunk.length;
      });
      stream.pipe(response);
      // "finish" alone misses downloads that arrived whole: the file stream needs one more read
      // to see its end before the response is ended, and a client that closes the connection
      // as soon as it has the last byte (Content-Length says when) closes it first. Every byte
      // handed over is a whole download; anything less, a download the client broke off.
      response.on("close", () => {
        if (handed === size) {
          out("DOWNLOADED " + url.pathname + " " + size);
        } else {
          out("BROKEN OFF " + url.pathname + " " + handed + " of " + size);
        }
      });
    } else {
      send(response, 404, "text/plain", "not found");
    }
  },
);
server.listen(Number(port), host, () => out("LISTENING " + server.address().port));
// The test closes our standard input when it is done.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
