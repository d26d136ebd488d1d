// A static server for the built pages on 127.0.0.1: exact paths only, with the app's content security policy.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".woff2": "font/woff2",
};

export const CSP = [
    "default-src 'self'",
    "script-src 'self'",
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' data: blob:",
    "font-src 'self' data:",
    "connect-src 'self' blob:",
    "object-src 'none'",
    "base-uri 'none'",
    "frame-ancestors 'none'",
    "form-action 'none'",
].join("; ");

export async function serve(dist) {
    const requests = [];
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, "http://127.0.0.1");
        const file = url.pathname === "/" ? "/index.html" : url.pathname;
        requests.push(file);
        const full = path.join(dist, path.normalize(file));
        if (!full.startsWith(dist) || !fs.existsSync(full) || !fs.statSync(full).isFile()) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, {
            "Content-Type": TYPES[path.extname(full)] ?? "application/octet-stream",
            "Content-Security-Policy": CSP,
        });
        response.end(fs.readFileSync(full));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return { url: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}
