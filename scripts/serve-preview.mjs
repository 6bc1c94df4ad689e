#!/usr/bin/env node
// Serves the colour preview page and one huemark.json to a browser on this machine, and
// optionally an earlier map to compare it with, and what huemark-explain wrote for either.
//
//   node scripts/serve-preview.mjs [--port N] [--base OLD] [--explain LINES] [--textures DIR]
//                                  [--base-explain LINES] [--base-textures DIR] JSON
//
// The page comes from web/preview/ at "/", the JSON file at "/huemark.json", which is
// where the page looks by default, and OLD at "/base.json". LINES (huemark-explain --json
// output) is served at "/explain.jsonl" and the PNGs in DIR (huemark-explain --png DIR) under
// "/textures/"; the old side's at "/base-explain.jsonl" and "/base-textures/". The URL printed
// asks the page for each of them that was given (?base=base.json&explain=explain.jsonl...).
// Files are read on every request, so re-running huemark and reloading the page shows the
// new map without a restart. Only files ending in ".png" are served from a textures directory.
// Binds 127.0.0.1 only: this is a developer's viewer, not something to expose.

import { createServer } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import process from 'node:process';
import { parseArgs } from 'node:util';

const HOST = '127.0.0.1';
const PAGE_ROOT = fileURLToPath(new URL('../web/preview/', import.meta.url));
const USAGE = 'usage: serve-preview.mjs [--port N] [--base OLD] [--explain LINES] [--textures DIR] '
  + '[--base-explain LINES] [--base-textures DIR] JSON';

// What each option serves: a file at a fixed path, or the PNGs of a directory under a prefix.
// `param` is the page's URL parameter that asks for it, in the order the URL lists them.
const SERVED = [
  { option: 'base', param: 'base', file: '/base.json' },
  { option: 'explain', param: 'explain', file: '/explain.jsonl' },
  { option: 'textures', param: 'textures', dir: '/textures/' },
  { option: 'base-explain', param: 'base-explain', file: '/base-explain.jsonl' },
  { option: 'base-textures', param: 'base-textures', dir: '/base-textures/' },
];

const CONTENT_TYPES = new Map([
  ['.html', 'text/html; charset=utf-8'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.mjs', 'text/javascript; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.json', 'application/json'],
  ['.jsonl', 'application/jsonl; charset=utf-8'],
  ['.png', 'image/png'],
  ['.svg', 'image/svg+xml'],
  ['.ico', 'image/x-icon'],
]);

function fail(text, code) {
  process.stderr.write(`serve-preview: ${text}\n`);
  process.exit(code);
}

function parseCommandLine(argv) {
  let parsed;
  try {
    parsed = parseArgs({
      args: argv,
      options: {
        port: { type: 'string', default: '0' },
        ...Object.fromEntries(SERVED.map(({ option }) => [option, { type: 'string' }])),
      },
      allowPositionals: true,
    });
  } catch (err) {
    fail(`${err.message}\n${USAGE}`, 2);
  }
  const { values, positionals } = parsed;
  if (positionals.length !== 1) fail(USAGE, 2);
  if (!/^\d{1,5}$/.test(values.port) || Number(values.port) > 65535) {
    fail(`--port must be a number from 0 to 65535, got "${values.port}"`, 2);
  }
  return {
    port: Number(values.port),
    jsonPath: path.resolve(positionals[0]),
    // Each option given, with its absolute path.
    served: SERVED.filter(({ option }) => values[option] !== undefined)
      .map((route) => ({ ...route, path: path.resolve(values[route.option]) })),
  };
}

// Maps a request path (below its prefix) to a file under `root`, or null when it would leave
// it. Decoding first means "%2e%2e" is caught the same as "..".
function fileUnder(root, urlPath) {
  let decoded;
  try {
    decoded = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (decoded.includes('\0')) return null;
  const relative = decoded.replace(/^\/+/, '') || 'index.html';
  const file = path.resolve(root, relative);
  return file.startsWith(root) ? file : null;
}

async function readRegularFile(file) {
  try {
    if (!(await stat(file)).isFile()) return null;
    return await readFile(file);
  } catch (err) {
    if (err.code === 'ENOENT' || err.code === 'ENOTDIR') return null;
    throw err;
  }
}

function send(res, status, contentType, body, method) {
  res.writeHead(status, {
    'Content-Type': contentType,
    'Content-Length': body.length,
    // A map that was just regenerated must never be answered from cache.
    'Cache-Control': 'no-store',
    'X-Content-Type-Options': 'nosniff',
  });
  res.end(method === 'HEAD' ? undefined : body);
}

function sendText(res, status, text, method) {
  send(res, status, 'text/plain; charset=utf-8', Buffer.from(`${text}\n`), method);
}

// The file a request path names, and the path whose extension gives its type; or null.
function routeOf(pathname, jsonPath, served) {
  if (pathname === '/huemark.json') return { file: jsonPath, typeFrom: pathname };
  for (const route of served) {
    if (route.file === pathname) return { file: route.path, typeFrom: pathname };
    if (route.dir && pathname.startsWith(route.dir)) {
      // A textures directory may hold other things; only its pictures are the page's business.
      const file = pathname.endsWith('.png') && fileUnder(route.path + path.sep, pathname.slice(route.dir.length));
      return file ? { file, typeFrom: file } : null;
    }
  }
  const file = fileUnder(PAGE_ROOT, pathname);
  return file ? { file, typeFrom: file } : null;
}

async function handle(req, res, jsonPath, served) {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.setHeader('Allow', 'GET, HEAD');
    sendText(res, 405, 'Method Not Allowed', req.method);
    return;
  }
  // Not new URL(req.url, base): a request path such as "//x" would be taken for a host name.
  const pathname = req.url.replace(/[?#].*$/s, '');
  const route = routeOf(pathname, jsonPath, served);
  const body = route && (await readRegularFile(route.file));
  if (!body) {
    sendText(res, 404, 'Not Found', req.method);
    return;
  }
  const type = CONTENT_TYPES.get(path.extname(route.typeFrom).toLowerCase()) ?? 'application/octet-stream';
  send(res, 200, type, body, req.method);
}

async function isDirectory(dir) {
  try {
    return (await stat(dir)).isDirectory();
  } catch {
    return false;
  }
}

const { port, jsonPath, served } = parseCommandLine(process.argv.slice(2));
if (!(await readRegularFile(jsonPath))) fail(`no such file: ${jsonPath}`, 1);
for (const route of served) {
  if (route.dir && !(await isDirectory(route.path))) fail(`no such directory: ${route.path}`, 1);
  if (route.file && !(await readRegularFile(route.path))) fail(`no such file: ${route.path}`, 1);
}

const server = createServer((req, res) => {
  handle(req, res, jsonPath, served).catch((err) => {
    process.stderr.write(`serve-preview: ${req.url}: ${err.message}\n`);
    if (!res.headersSent) sendText(res, 500, 'Internal Server Error', req.method);
    else res.destroy();
  });
});
server.on('error', (err) => fail(`cannot listen on ${HOST}:${port}: ${err.message}`, 1));
server.listen(port, HOST, () => {
  const root = `http://${HOST}:${server.address().port}/`;
  // "/" and "," stay as they are: the URL is for reading as much as for clicking.
  const query = served.map(({ param, file, dir }) => `${param}=${(file ?? dir).slice(1)}`).join('&');
  const url = query ? `${root}?${query}` : root;
  const base = served.find(({ option }) => option === 'base');
  const shown = base ? `${jsonPath} compared with ${base.path}` : jsonPath;
  process.stdout.write(`Preview of ${shown} at ${url}\n`);
});

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    server.close();
    server.closeAllConnections();
    process.exit(0);
  });
}
