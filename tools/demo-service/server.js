// The demo service: a local HTTPS server on loopback that stands in for the service origin.
// It serves the sample web application and answers the update endpoint with 204 ("no newer
// release"). Usage: node server.js <cert> <key> <port>
"use strict";
const fs = require("fs");
const https = require("https");
const path = require("path");

const [certFile, keyFile, port] = process.argv.slice(2);
const appFolder = path.join(__dirname, "app");
const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
};

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (request, response) => {
    const url = new URL(request.url, "https://localhost");
    console.log(request.method + " " + url.pathname);
    if (url.pathname.startsWith("/update/")) {
      // "/update/linux/x86_64/<version>": nothing newer to install.
      response.writeHead(204);
      response.end();
      return;
    }
    if (request.method === "POST" && url.pathname === "/demo/ready") {
      console.log("DEMO READY");
      response.writeHead(204);
      response.end();
      return;
    }
    const name = url.pathname === "/" ? "index.html" : url.pathname.slice(1);
    const file = path.join(appFolder, path.normalize(name));
    if (!file.startsWith(appFolder + path.sep)) {
      response.writeHead(403);
      response.end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        response.writeHead(404, { "Content-Type": "text/plain" });
        response.end("not found");
        return;
      }
      response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
      response.end(data);
    });
  },
);
server.listen(Number(port), "127.0.0.1", () => console.log("listening on https://localhost:" + port));
