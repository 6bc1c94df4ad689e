// Drives the colour preview page in Debian's Chromium, served by scripts/serve-preview.mjs.
//
// HUEMARK_PREVIEW_JSON names a huemark.json to check the page against (for example one the
// tool just wrote); without it the test writes a small map of its own. Everything stays on
// 127.0.0.1: the servers bind there and the page fetches nothing else.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { decodePng, encodePng } from './png.mjs';

const SERVER_SCRIPT = fileURLToPath(new URL('../../scripts/serve-preview.mjs', import.meta.url));
const PREVIEW_SCRIPT = fileURLToPath(new URL('../../scripts/preview', import.meta.url));
const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

let context;
let scratch;
const servers = [];

before(async () => {
  scratch = await mkdtemp(path.join(os.tmpdir(), 'huemark-preview-test-'));
  context = await chromium.launchPersistentContext(path.join(scratch, 'profile'), {
    executablePath: CHROMIUM,
    args: CHROMIUM_ARGS,
    viewport: { width: 1200, height: 900 },
  });
});

after(async () => {
  await context?.close();
  await Promise.all(servers.map((server) => server.stop()));
  if (scratch) await rm(scratch, { recursive: true, force: true });
});

// ---- Maps ---------------------------------------------------------------------------------------

const idText = (id) => `0x${id.toString(16).toUpperCase().padStart(8, '0')}`;
const hexText = (rgb) => `#${rgb.map((c) => c.toString(16).padStart(2, '0')).join('')}`;

// Writes entries ([id, [r, g, b]] in ascending id order) exactly as huemark writes its map.
function formatMap(entries) {
  if (entries.length === 0) return '{\n}\n';
  const lines = entries.map(([id, [r, g, b]]) => `  "${idText(id)}": [${r}, ${g}, ${b}]`);
  return `{\n${lines.join(',\n')}\n}\n`;
}

function hslToRgb(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return Math.round(255 * (l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1))));
  };
  return [f(0), f(8), f(4)];
}

// Hues round the wheel at two lightnesses, greys from black to white, and a repeated grey so
// that the distinct count differs from the surface count. Ids reach both ends of the surface range.
function smallMap() {
  const colours = [[0, 0, 0]];
  for (let h = 0; h < 360; h += 15) colours.push(hslToRgb(h, 0.75, 0.5), hslToRgb(h, 0.6, 0.3));
  colours.push([18, 52, 86], [128, 128, 128], [128, 128, 128], [200, 200, 200], [128, 128, 128]);
  colours.push([255, 255, 255]);
  return colours.map((rgb, i) => [i === colours.length - 1 ? 0x08ffffff : 0x08000000 + i * 0x1f, rgb]);
}

async function writeMap(name, text) {
  const file = path.join(scratch, name);
  await writeFile(file, text);
  return file;
}

// ---- Server and page ----------------------------------------------------------------------------

// Starts serve-preview.mjs on a free port for jsonPath; `options` go before it (e.g. --base).
function startServer(jsonPath, ...options) {
  return startProcess(process.execPath, [SERVER_SCRIPT, '--port', '0', ...options, jsonPath]);
}

// Resolves once the server prints its URL: `url` is the server's root, `printed` the whole URL
// it tells a person to open.
function startProcess(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    const name = path.basename(command === process.execPath ? args[0] : command);
    let output = '';
    let started = false;
    const exited = new Promise((done) => child.once('exit', done));
    const stop = async () => {
      if (child.exitCode === null) child.kill('SIGTERM');
      await exited;
    };
    const collect = (chunk) => {
      output += chunk;
      const url = output.match(/(http:\/\/127\.0\.0\.1:\d+\/)(\S*)\n/);
      if (url && !started) {
        started = true;
        const server = { url: url[1], printed: url[1] + url[2], stop };
        servers.push(server);
        resolve(server);
      }
    };
    child.stdout.setEncoding('utf8').on('data', collect);
    child.stderr.setEncoding('utf8').on('data', (chunk) => { output += chunk; });
    child.once('exit', (code) => reject(new Error(`${name} exited with ${code}:\n${output}`)));
  });
}

// A port that was free a moment ago and has nothing listening now.
function closedPort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Opens the page and waits until it has either shown the map or given up on it. An exception
// escaping the page's own code fails the test even when the page looks fine.
async function openPreview(url) {
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (err) => pageErrors.push(err));
  await page.goto(url);
  await page.waitForFunction(() => window.huemarkPreview && window.huemarkPreview.state !== 'loading');
  return {
    page,
    async close() {
      await page.close();
      assert.deepEqual(pageErrors.map(String), []);
    },
  };
}

async function assertShowsMap(page) {
  const { state, message } = await page.evaluate(() => {
    const { state, message } = window.huemarkPreview;
    return { state, message };
  });
  assert.equal(state, 'ready', `the page shows an error: ${message}`);
}

// Scrolls swatch i into view and returns its centre in viewport coordinates.
async function swatchCentre(page, i) {
  const rect = await page.evaluate((index) => window.huemarkPreview.swatchRect(index), i);
  return { x: rect.x + rect.width / 2, y: rect.y + rect.height / 2 };
}

async function canvasPixel(page, selector, clientX, clientY) {
  return page.evaluate(({ selector, clientX, clientY }) => {
    const canvas = document.querySelector(selector);
    const rect = canvas.getBoundingClientRect();
    const x = Math.floor(((clientX - rect.left) * canvas.width) / rect.width);
    const y = Math.floor(((clientY - rect.top) * canvas.height) / rect.height);
    return Array.from(canvas.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3));
  }, { selector, clientX, clientY });
}

async function infoPanel(page) {
  return page.evaluate(() => ['info-id', 'info-rgb', 'info-hex']
    .map((id) => document.getElementById(id).textContent));
}

// Hover, click and canvas pixel of swatch i must all agree with the map entry.
async function assertSwatch(page, i, { id, rgb }) {
  const [r, g, b] = rgb;
  const { x, y } = await swatchCentre(page, i);
  await page.mouse.move(x, y);
  assert.equal(await page.getAttribute('#grid', 'title'), `${id}  rgb(${r}, ${g}, ${b})  ${hexText(rgb)}`);
  await page.mouse.click(x, y);
  assert.deepEqual(await infoPanel(page), [id, `${r}, ${g}, ${b}`, hexText(rgb)]);
  assert.deepEqual(await canvasPixel(page, '#grid', x, y), rgb, `pixel of swatch ${id}`);
}

// Sends the path as written: fetch() would fold "%2e%2e" and ".." away before the server saw them.
function rawGet(baseUrl, rawPath, method = 'GET') {
  const { hostname, port } = new URL(baseUrl);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: hostname, port, path: rawPath, method }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode, type: res.headers['content-type'] }));
    });
    req.on('error', reject);
    req.end();
  });
}

// ---- Tests ---------------------------------------------------------------------------------------

test('the server answers with the page and the map and nothing outside them', async () => {
  const server = await startServer(await writeMap('served.json', formatMap([[0x08000001, [18, 52, 86]]])));
  const cases = [
    ['/', 200, 'text/html; charset=utf-8'],
    ['/?json=other.json', 200, 'text/html; charset=utf-8'],
    ['/preview.js', 200, 'text/javascript; charset=utf-8'],
    ['/preview.css', 200, 'text/css; charset=utf-8'],
    ['/huemark.json', 200, 'application/json'],
    ['/missing.json', 404, 'text/plain; charset=utf-8'],
    ['/../../package.json', 404, 'text/plain; charset=utf-8'],
    ['/%2e%2e/%2e%2e/package.json', 404, 'text/plain; charset=utf-8'],
    ['/..%2f..%2fpackage.json', 404, 'text/plain; charset=utf-8'],
    ['//etc/passwd', 404, 'text/plain; charset=utf-8'],
    ['/%00', 404, 'text/plain; charset=utf-8'],
  ];
  for (const [rawPath, status, type] of cases) {
    assert.deepEqual(await rawGet(server.url, rawPath), { status, type }, rawPath);
  }
  assert.equal((await rawGet(server.url, '/', 'POST')).status, 405);
});

test('shows every surface of the map in id order with its colour, count and summary', async (t) => {
  const jsonPath = process.env.HUEMARK_PREVIEW_JSON
    ? path.resolve(process.env.HUEMARK_PREVIEW_JSON)
    : await writeMap('huemark.json', formatMap(smallMap()));
  const expected = Object.entries(JSON.parse(await readFile(jsonPath, 'utf8')))
    .map(([id, rgb]) => ({ id, rgb }));
  const server = await startServer(jsonPath);
  const { page, close } = await openPreview(server.url);
  await assertShowsMap(page);

  assert.equal(await page.textContent('#count'), String(expected.length));
  assert.deepEqual(await page.evaluate(() => window.huemarkPreview.entries), expected);

  const colours = new Set(expected.map((e) => e.rgb.join()));
  assert.equal(await page.isVisible('#summary'), true);
  assert.equal(await page.textContent('#distinct'), String(colours.size));
  // The strip paints nothing but map colours, and when every surface gets a pixel, all of them.
  const strip = await page.evaluate(() => {
    const canvas = document.getElementById('hue-strip');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, 1).data;
    const seen = new Set();
    for (let p = 0; p < data.length; p += 4) seen.add(`${data[p]},${data[p + 1]},${data[p + 2]}`);
    return { width: canvas.width, colours: [...seen] };
  });
  assert.deepEqual(strip.colours.filter((c) => !colours.has(c)), []);
  if (expected.length <= strip.width) assert.equal(strip.colours.length, colours.size);

  if (expected.length > 0) {
    const last = expected.length - 1;
    for (const i of new Set([0, 1, Math.floor(expected.length / 2), last])) {
      if (i <= last) await assertSwatch(page, i, expected[i]);
    }

    await page.focus('#grid');
    const afterKeys = async (...keys) => {
      for (const key of keys) await page.keyboard.press(key);
      return (await infoPanel(page))[0];
    };
    assert.equal(await afterKeys('Home'), expected[0].id);
    assert.equal(await afterKeys('End'), expected[last].id);
    assert.equal(await afterKeys('Home', 'ArrowRight'), expected[Math.min(1, last)].id);
  }

  // One picture for a person to judge: hover line, selection ring and info panel all showing.
  const { x, y } = await swatchCentre(page, Math.min(2, expected.length - 1));
  await page.mouse.click(x, y);
  await page.evaluate(() => window.scrollTo(0, 0));
  // In the build tree, replaced by every run, so runs leave nothing behind elsewhere.
  const shotDir = fileURLToPath(new URL('../../build/browser/', import.meta.url));
  await mkdir(shotDir, { recursive: true });
  const shot = path.join(shotDir, 'preview.png');
  await page.screenshot({ path: shot, fullPage: true });
  t.diagnostic(`screenshot: ${shot}`);
  await close();
});

test('an empty map shows a count of zero and no error', async () => {
  const server = await startServer(await writeMap('empty.json', formatMap([])));
  const { page, close } = await openPreview(server.url);
  await assertShowsMap(page);
  assert.equal(await page.textContent('#count'), '0');
  assert.equal(await page.isVisible('#empty'), true);
  assert.equal(await page.isVisible('#message'), false);
  await close();
});

const valid = formatMap([[0x08000001, [18, 52, 86]], [0x0800001f, [128, 128, 128]]]);
const invalidMaps = [
  { name: 'not JSON', body: valid.replace('86]', '86],,'), message: /^huemark\.json is not a valid colour map: not JSON \(.+\)$/ },
  { name: 'an array', body: '[[18, 52, 86]]\n', message: 'the top level is an array, not an object' },
  { name: 'null', body: 'null\n', message: 'the top level is null, not an object' },
  { name: 'lower-case id', body: valid.replace('0x0800001F', '0x0800001f'), message: 'key "0x0800001f" is not "0x" followed by 8 upper-case hex digits' },
  { name: 'seven-digit id', body: valid.replace('0x08000001', '0x0800001'), message: 'key "0x0800001" is not "0x" followed by 8 upper-case hex digits' },
  { name: 'not a surface', body: valid.replace('0x08000001', '0x01000001'), message: 'key "0x01000001" is not a surface id (its top byte is not 0x08)' },
  { name: 'ids descend', body: formatMap([[0x08000002, [1, 2, 3]], [0x08000001, [4, 5, 6]]]), message: 'key "0x08000001" comes after "0x08000002"; ids must ascend' },
  { name: 'id twice', body: valid.replace('0x0800001F', '0x08000001'), message: 'key "0x08000001" appears more than once' },
  { name: 'two channels', body: valid.replace('[18, 52, 86]', '[18, 52]'), message: 'the value of "0x08000001" is [18,52], not [R, G, B] with integers 0..255' },
  { name: 'channel 256', body: valid.replace('[18, 52, 86]', '[18, 52, 256]'), message: 'the value of "0x08000001" is [18,52,256], not [R, G, B] with integers 0..255' },
  { name: 'negative channel', body: valid.replace('[18, 52, 86]', '[18, -1, 86]'), message: 'the value of "0x08000001" is [18,-1,86], not [R, G, B] with integers 0..255' },
  { name: 'fractional channel', body: valid.replace('[18, 52, 86]', '[18, 52.5, 86]'), message: 'the value of "0x08000001" is [18,52.5,86], not [R, G, B] with integers 0..255' },
  { name: 'hex string', body: valid.replace('[18, 52, 86]', '"#123456"'), message: 'the value of "0x08000001" is "#123456", not [R, G, B] with integers 0..255' },
];

test('a map that cannot be loaded or is not a colour map gives a clear message', async (t) => {
  const brokenPath = await writeMap('broken.json', valid);
  const server = await startServer(brokenPath);
  const port = await closedPort();
  const cases = [
    { name: 'missing file', url: `${server.url}?json=missing.json`, message: 'Could not load missing.json: HTTP 404 Not Found' },
    {
      name: 'nothing listening',
      url: `${server.url}?json=http://127.0.0.1:${port}/huemark.json`,
      message: new RegExp(`^Could not load http://127\\.0\\.0\\.1:${port}/huemark\\.json: network error \\(.+\\)$`),
    },
    ...invalidMaps.map(({ name, body, message }) => ({
      name,
      body,
      url: server.url,
      message: typeof message === 'string' ? `huemark.json is not a valid colour map: ${message}` : message,
    })),
  ];
  for (const { name, body, url, message } of cases) {
    await t.test(name, async () => {
      // The server reads the file on every request, so one server serves each case in turn.
      await writeFile(brokenPath, body ?? valid);
      const { page, close } = await openPreview(url);
      assert.equal(await page.evaluate(() => window.huemarkPreview.state), 'error');
      assert.equal(await page.isVisible('#message'), true);
      const shown = await page.textContent('#message');
      if (typeof message === 'string') assert.equal(shown, message);
      else assert.match(shown, message);
      assert.equal(await page.isVisible('#swatches'), false);
      await close();
    });
  }
});

test('a map of 50,000 surfaces renders in seconds and its last swatch is reachable', async () => {
  const n = 50_000;
  const entries = Array.from({ length: n }, (_, i) => [
    0x08000000 + i * 3,
    [(i * 37) & 255, (i * 101) & 255, (i * 13 + (i >> 8)) & 255],
  ]);
  const server = await startServer(await writeMap('large.json', formatMap(entries)));
  const { page, close } = await openPreview(server.url);
  await assertShowsMap(page);
  // Time from navigation start, so fetch, parse, summary and first paint are all inside it.
  // A smoke check for accidental quadratic work, not a benchmark: the bound is generous.
  const elapsed = await page.evaluate(() => window.huemarkPreview.readyAt);
  assert.ok(elapsed < 10_000, `ready after ${Math.round(elapsed)} ms`);
  assert.equal(await page.textContent('#count'), String(n));
  const [lastId, lastRgb] = entries[n - 1];
  await assertSwatch(page, n - 1, { id: idText(lastId), rgb: lastRgb });
  await close();
});

// ---- Compare view --------------------------------------------------------------------------------

const cssColour = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`;
const colourText = (rgb) => `${hexText(rgb)}  ${rgb.join(', ')}`;

// What the compare section shows: its four counts, which "none" notes are visible, and every
// listed row as its cell texts (the chip cell has none) and its chips' colours.
async function compareView(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const shown = (id) => document.getElementById(id).checkVisibility();
    const rows = (name) => Array.from(document.querySelectorAll(`#${name} tbody tr`), (row) => ({
      cells: Array.from(row.cells, (cell) => cell.textContent).slice(1),
      chips: Array.from(row.querySelectorAll('.chip'), (chip) => (
        chip.checkVisibility() && chip.offsetWidth > 0 ? getComputedStyle(chip).backgroundColor : 'not visible')),
    }));
    return {
      counts: {
        added: text('added-count'), removed: text('removed-count'),
        changed: text('changed-count'), unchanged: text('unchanged-count'),
      },
      none: ['changed', 'added', 'removed'].filter((name) => shown(`${name}-none`)),
      changed: rows('changed'),
      added: rows('added'),
      removed: rows('removed'),
    };
  });
}

const changedRow = (id, before, after, deltaE) => ({
  cells: [idText(id), colourText(before), colourText(after), deltaE],
  chips: [cssColour(before), cssColour(after)],
});
const surfaceRow = (id, rgb) => ({ cells: [idText(id), colourText(rgb)], chips: [cssColour(rgb)] });

// The four counts the page should show for two maps given as [id, rgb] entries, worked out by
// id lookups rather than the page's walk through both maps in order.
function countChanges(baseEntries, mapEntries) {
  const before = new Map(baseEntries.map(([id, rgb]) => [id, rgb.join()]));
  const after = new Map(mapEntries.map(([id, rgb]) => [id, rgb.join()]));
  const counts = { added: 0, removed: 0, changed: 0, unchanged: 0 };
  for (const [id, rgb] of after) {
    if (!before.has(id)) counts.added++;
    else if (before.get(id) === rgb) counts.unchanged++;
    else counts.changed++;
  }
  for (const id of before.keys()) if (!after.has(id)) counts.removed++;
  return Object.fromEntries(Object.entries(counts).map(([kind, count]) => [kind, String(count)]));
}

async function saveScreenshot(t, page, name) {
  const shotDir = fileURLToPath(new URL('../../build/browser/', import.meta.url));
  await mkdir(shotDir, { recursive: true });
  const shot = path.join(shotDir, name);
  await page.screenshot({ path: shot, fullPage: true });
  t.diagnostic(`screenshot: ${shot}`);
}

test('with --base the server also serves the earlier map and prints the URL that compares them', async () => {
  const newPath = await writeMap('served-new.json', formatMap([[0x08000001, [18, 52, 86]]]));
  const basePath = await writeMap('served-base.json', formatMap([[0x08000001, [1, 2, 3]]]));
  const server = await startServer(newPath, '--base', basePath);
  assert.equal(server.printed, `${server.url}?base=base.json`);
  assert.equal(await (await fetch(`${server.url}base.json`)).text(), await readFile(basePath, 'utf8'));
  assert.equal(await (await fetch(`${server.url}huemark.json`)).text(), await readFile(newPath, 'utf8'));
  assert.deepEqual(await rawGet(server.url, '/base.json'), { status: 200, type: 'application/json' });

  const single = await startServer(newPath);
  assert.equal(single.printed, single.url);
  assert.equal((await rawGet(single.url, '/base.json')).status, 404);

  // The order the README shows: the new map first, the option after it.
  const script = await startProcess(PREVIEW_SCRIPT, [newPath, '--base', basePath, '--port', '0']);
  assert.equal(script.printed, `${script.url}?base=base.json`);
  assert.equal(await (await fetch(`${script.url}base.json`)).text(), await readFile(basePath, 'utf8'));

  const missing = path.join(scratch, 'no-such-base.json');
  await assert.rejects(startServer(newPath, '--base', missing),
    { message: `serve-preview.mjs exited with 1:\nserve-preview: no such file: ${missing}\n` });
});

// Moves picked so that CIELAB and RGB disagree on the order: black to white is the longest step
// in RGB but the shortest of the big ones to the eye, and black to blue and black to green are
// equal in RGB while green is the larger. The two identical small moves show the tie-break.
const KNOWN_BASE = [
  [0x08000001, [0, 0, 0]],
  [0x08000002, [0, 0, 0]],
  [0x08000003, [0, 0, 0]],
  [0x08000004, [18, 52, 86]],
  [0x08000005, [128, 128, 128]],
  [0x08000006, [200, 40, 40]],
  [0x08000007, [128, 128, 128]],
  [0x08000008, [255, 0, 0]],
  [0x08000009, [90, 90, 90]],
  [0x080000FF, [7, 8, 9]],
  [0x08FFFFFF, [10, 20, 30]],
];
const KNOWN_NEW = [
  [0x08000000, [250, 240, 230]],
  [0x08000001, [0, 0, 200]],
  [0x08000002, [0, 200, 0]],
  [0x08000003, [255, 255, 255]],
  [0x08000004, [18, 52, 86]],
  [0x08000005, [128, 128, 130]],
  [0x08000006, [40, 40, 200]],
  [0x08000007, [128, 128, 130]],
  [0x08000009, [90, 90, 90]],
  [0x08000010, [1, 2, 3]],
  [0x08FFFFF0, [60, 0, 90]],
];

test('compares two maps: exact counts, changed surfaces by how far they moved, added and removed', async (t) => {
  const server = await startServer(await writeMap('known-new.json', formatMap(KNOWN_NEW)),
    '--base', await writeMap('known-base.json', formatMap(KNOWN_BASE)));
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);

  // ΔE values from the CIE 1976 formula with sRGB's D65 white, worked out apart from the page.
  assert.deepEqual(await compareView(page), {
    counts: { added: '3', removed: '3', changed: '6', unchanged: '2' },
    none: [],
    changed: [
      changedRow(0x08000006, [200, 40, 40], [40, 40, 200], '122.5'),
      changedRow(0x08000002, [0, 0, 0], [0, 200, 0], '122.1'),
      changedRow(0x08000001, [0, 0, 0], [0, 0, 200], '114.0'),
      changedRow(0x08000003, [0, 0, 0], [255, 255, 255], '100.0'),
      changedRow(0x08000005, [128, 128, 128], [128, 128, 130], '1.2'),
      changedRow(0x08000007, [128, 128, 128], [128, 128, 130], '1.2'),
    ],
    added: [
      surfaceRow(0x08000000, [250, 240, 230]),
      surfaceRow(0x08000010, [1, 2, 3]),
      surfaceRow(0x08FFFFF0, [60, 0, 90]),
    ],
    removed: [
      surfaceRow(0x08000008, [255, 0, 0]),
      surfaceRow(0x080000FF, [7, 8, 9]),
      surfaceRow(0x08FFFFFF, [10, 20, 30]),
    ],
  });
  assert.equal(await page.textContent('#base-source'), `${server.url}base.json`);
  assert.equal(await page.isVisible('#changed-more'), false);
  // Below the comparison the page still shows the new map as it does on its own.
  assert.equal(await page.textContent('#count'), String(KNOWN_NEW.length));
  assert.equal(await page.evaluate(() => window.huemarkPreview.entries.length), KNOWN_NEW.length);
  await saveScreenshot(t, page, 'compare.png');
  await close();
});

test('a comparison with nothing on one side says so instead of showing empty tables', async (t) => {
  const one = formatMap([[0x08000001, [1, 2, 3]], [0x08000002, [4, 5, 6]]]);
  const cases = [
    { name: 'the same map twice', base: one, map: one, counts: ['0', '0', '0', '2'], none: ['changed', 'added', 'removed'] },
    { name: 'an empty base', base: formatMap([]), map: one, counts: ['2', '0', '0', '0'], none: ['changed', 'removed'] },
    { name: 'an empty new map', base: one, map: formatMap([]), counts: ['0', '2', '0', '0'], none: ['changed', 'added'] },
  ];
  const newPath = path.join(scratch, 'edge-new.json');
  const basePath = path.join(scratch, 'edge-base.json');
  await writeFile(newPath, one);
  await writeFile(basePath, one);
  const server = await startServer(newPath, '--base', basePath);
  for (const { name, base, map, counts, none } of cases) {
    await t.test(name, async () => {
      await writeFile(basePath, base);
      await writeFile(newPath, map);
      const { page, close } = await openPreview(server.printed);
      await assertShowsMap(page);
      const view = await compareView(page);
      const [added, removed, changed, unchanged] = counts;
      assert.deepEqual(view.counts, { added, removed, changed, unchanged });
      assert.deepEqual(view.none, none);
      for (const list of none) assert.equal(await page.isVisible(`#${list}`), false, `table ${list}`);
      await close();
    });
  }
});

test('a base map that cannot be loaded or is not a colour map gives a clear message', async (t) => {
  const newPath = await writeMap('errors-new.json', valid);
  const basePath = await writeMap('errors-base.json', valid);
  const server = await startServer(newPath, '--base', basePath);
  const descending = formatMap([[0x08000002, [1, 2, 3]], [0x08000001, [4, 5, 6]]]);
  const cases = [
    {
      name: 'missing base',
      url: `${server.url}?base=old.json`,
      message: 'Could not load the base map old.json: HTTP 404 Not Found',
    },
    {
      name: 'invalid base',
      base: descending,
      message: 'The base map base.json is not a valid colour map: key "0x08000001" comes after "0x08000002"; ids must ascend',
    },
    {
      name: 'invalid map and missing base, both reported',
      map: 'null\n',
      url: `${server.url}?base=old.json`,
      message: 'huemark.json is not a valid colour map: the top level is null, not an object\n'
        + 'Could not load the base map old.json: HTTP 404 Not Found',
    },
    {
      name: 'missing map with a good base, reported as without one',
      url: `${server.url}?json=missing.json&base=base.json`,
      message: 'Could not load missing.json: HTTP 404 Not Found',
    },
  ];
  for (const { name, map, base, url, message } of cases) {
    await t.test(name, async () => {
      await writeFile(newPath, map ?? valid);
      await writeFile(basePath, base ?? valid);
      const { page, close } = await openPreview(url ?? server.printed);
      assert.equal(await page.evaluate(() => window.huemarkPreview.state), 'error');
      assert.equal(await page.textContent('#message'), message);
      for (const section of ['#compare', '#summary', '#swatches']) {
        assert.equal(await page.isVisible(section), false, section);
      }
      await close();
    });
  }
});

test('comparing two maps of 50,000 surfaces is ready in seconds and lists a step at a time', async () => {
  const n = 50_000;
  const colour = (i) => [(i * 37) & 255, (i * 101) & 255, (i * 13 + (i >> 8)) & 255];
  // The one big move; every other change is a single step of blue.
  const moved = 12_345;
  const base = [];
  const map = [];
  for (let i = 0; i < n; i++) {
    const id = 0x08000000 + i * 3;
    base.push([id, i === moved ? [0, 0, 0] : colour(i)]);
    if (i % 10 === 3) continue;
    if (i === moved) map.push([id, [0, 255, 0]]);
    else if (i % 4 === 0) map.push([id, [...colour(i).slice(0, 2), colour(i)[2] ^ 1]]);
    else map.push([id, colour(i)]);
    if (i % 25 === 0) map.push([id + 1, colour(i + 1)]);
  }
  const expected = countChanges(base, map);

  const server = await startServer(await writeMap('large-new.json', formatMap(map)),
    '--base', await writeMap('large-base.json', formatMap(base)));
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);
  // A smoke check for accidental quadratic work, not a benchmark: the bound is generous.
  const elapsed = await page.evaluate(() => window.huemarkPreview.readyAt);
  assert.ok(elapsed < 10_000, `ready after ${Math.round(elapsed)} ms`);
  const view = await compareView(page);
  assert.deepEqual(view.counts, expected);
  assert.deepEqual(view.changed[0], changedRow(base[moved][0], [0, 0, 0], [0, 255, 0], '148.5'));

  // Only a first part of each long list is in the page; "Show more" adds the next part, and
  // what is shown plus what the button says is left always makes up the whole list.
  const listed = async () => page.evaluate(() => ({
    rows: document.querySelectorAll('#changed tbody tr').length,
    left: Number(document.getElementById('changed-more').textContent.match(/\((\d+) not shown\)/)[1]),
  }));
  const first = await listed();
  assert.ok(first.rows > 0 && first.rows <= 1000, `${first.rows} rows at first`);
  assert.equal(first.rows + first.left, Number(expected.changed));
  await page.click('#changed-more');
  const second = await listed();
  assert.ok(second.rows > first.rows, 'Show more adds rows');
  assert.equal(second.rows + second.left, Number(expected.changed));
  assert.ok(await page.evaluate(() => document.querySelectorAll('#added tbody tr').length) < Number(expected.added));
  await close();
});

// Two real runs of huemark, such as the demo archive's and its --updated variant's.
const runs = { map: process.env.HUEMARK_PREVIEW_JSON, base: process.env.HUEMARK_PREVIEW_BASE_JSON };
test('the compare view of two runs of huemark agrees with their maps', {
  skip: !(runs.map && runs.base) && 'needs HUEMARK_PREVIEW_JSON and HUEMARK_PREVIEW_BASE_JSON',
}, async (t) => {
  const read = async (file) => Object.entries(JSON.parse(await readFile(file, 'utf8')));
  const base = await read(runs.base);
  const map = await read(runs.map);
  const server = await startServer(path.resolve(runs.map), '--base', path.resolve(runs.base));
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);
  const view = await compareView(page);
  assert.deepEqual(view.counts, countChanges(base, map));
  const before = new Map(base);
  const after = new Map(map);
  for (const { cells: [id], chips } of view.changed) {
    assert.deepEqual(chips, [cssColour(before.get(id)), cssColour(after.get(id))], id);
  }
  await saveScreenshot(t, page, 'compare-runs.png');
  await close();
});

// ---- Explain lines and textures -------------------------------------------------------------------

// An RGBA image whose channels change from pixel to pixel, so a pixel read from the wrong place
// shows. `alpha(x, y)` gives each pixel's alpha.
function texturePixels(width, height, alpha = () => 255) {
  const rgba = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rgba.push((x * 29 + y * 7 + 10) & 255, (x * 3 + y * 41 + 20) & 255, (x * 17 + y * 13 + 30) & 255, alpha(x, y));
  }
  return rgba;
}

// Writes huemark-explain --json lines and the PNGs its --png would write into a fresh directory
// under the scratch one. `surfaces` are explain objects; `pixels` the texture's RGBA, by png name.
async function writeExplained(name, surfaces, pixels) {
  const dir = path.join(scratch, name);
  const textures = path.join(dir, 'textures');
  await mkdir(textures, { recursive: true });
  for (const [png, { width, height, rgba }] of Object.entries(pixels)) {
    await writeFile(path.join(textures, png), encodePng(width, height, rgba));
  }
  const explain = path.join(dir, 'explain.jsonl');
  await writeFile(explain, surfaces.map((line) => `${JSON.stringify(line)}\n`).join(''));
  return { explain, textures };
}

const textured = (id, texture, colour, width, height, extra) => ({
  id: idText(id), outcome: 'textured', colour, surface_texture: idText(texture - 0x01000000), texture: idText(texture),
  format: 'Dxt1', width, height, ...extra,
});

// 8x8 texels that give the counts of the line below: 40 yellows in one cell, 10 blues in
// another, and 14 greens spread over others.
function yellowTexture() {
  const rgba = [];
  for (let p = 0; p < 64; p++) {
    if (p % 6 === 1 && p < 60) rgba.push(10 + (p % 3), 40, 200 + (p % 5), 255);
    else if ((p % 4 === 3 && p !== 63) || p % 16 === 0) rgba.push(30 + 16 * (p % 3), 120 + 16 * (p % 4), 20, 255);
    else rgba.push(184 + (p % 8), 185 + (p % 7), p % 6, 255);
  }
  return { width: 8, height: 8, rgba };
}

// One surface of each case the panel tells apart.
const DXT = yellowTexture();
const PALETTISED = { width: 5, height: 3, rgba: texturePixels(5, 3, (x, y) => (x + y) % 3 === 0 ? 255 : 40 * x) };
const EXPLAINED_MAP = [
  [0x0800000a, [187, 187, 2]],
  [0x0800000b, [60, 70, 80]],
  [0x0800000c, [18, 52, 86]],
  [0x0800000d, [128, 128, 128]],
  [0x0800000e, [1, 2, 3]],
  [0x0800000f, [128, 128, 128]],
];
const EXPLAINED_LINES = [
  textured(0x0800000a, 0x0600000a, [187, 187, 2], 8, 8,
    { pixels: 64, counted: 64, cell: 40, runner_up: [11, 40, 202], runner_up_cell: 10, png: '0x0600000A.png' }),
  textured(0x0800000b, 0x0600000b, [60, 70, 80], 5, 3, {
    format: 'P8', palette: '0x04000002', palette_source: 'surface', pixels: 15, counted: 15, cell: 10,
    runner_up: [9, 9, 9], runner_up_cell: 5, png: '0x0600000B_0x04000002.png',
  }),
  { id: '0x0800000C', outcome: 'solid', colour: [18, 52, 86] },
  textured(0x0800000d, 0x0600000d, [128, 128, 128], 4, 4,
    { pixels: 16, counted: 16, cell: 16, png: '0x0600000D.png' }),
  // 0x0800000E has no line; 0x0800000F's texture is wholly transparent.
  textured(0x0800000f, 0x0600000f, [128, 128, 128], 4, 4,
    { pixels: 16, counted: 0, cell: 0, png: '0x0600000F.png' }),
];
const EXPLAINED_PNGS = {
  '0x0600000A.png': DXT,
  '0x0600000B_0x04000002.png': PALETTISED,
  // 0x0600000D.png is named but not there.
  '0x0600000F.png': { width: 4, height: 4, rgba: texturePixels(4, 4, () => 0) },
};

// What the selected surface's panel shows beyond its colour; each part null when hidden.
async function texturePanel(page, section = '#texture-now') {
  return page.evaluate((selector) => {
    const shown = (node) => Boolean(node && node.checkVisibility());
    const panel = document.querySelector(selector);
    const image = (name) => {
      const img = panel.querySelector(`img.${name}`);
      if (!shown(img)) return null;
      return {
        natural: [img.naturalWidth, img.naturalHeight],
        shown: [img.width, img.height],
        rendering: getComputedStyle(img).imageRendering,
      };
    };
    const text = (id) => (shown(document.getElementById(id)) ? document.getElementById(id).textContent : null);
    return {
      texture: shown(panel) ? {
        heading: panel.querySelector('h3').textContent,
        actual: image('actual'),
        enlarged: image('enlarged'),
        colour: shown(panel.querySelector('.chip.colour')) ? getComputedStyle(panel.querySelector('.chip.colour')).backgroundColor : null,
        note: panel.querySelector('.note')?.textContent ?? null,
        caption: panel.querySelector('.caption')?.textContent ?? null,
        images: panel.querySelectorAll('img').length,
      } : null,
      share: text('evidence-share'),
      runnerUp: text('evidence-runner-up'),
      runnerUpChip: shown(document.querySelector('#evidence-runner-up .chip'))
        ? getComputedStyle(document.querySelector('#evidence-runner-up .chip')).backgroundColor : null,
      explain: shown(document.getElementById('explain'))
        ? Array.from(document.querySelectorAll('#explain-rows dt'), (dt) => `${dt.textContent}: ${dt.nextElementSibling.textContent}`)
        : null,
    };
  }, section);
}

// Selects the surface `id` and waits until the texture images in its panel have loaded or failed.
async function selectSurface(page, id) {
  await page.evaluate((surface) => window.huemarkPreview.select(window.huemarkPreview.indexOf(surface)), id);
  await page.waitForFunction(() => !document.querySelector('#info img[data-state="loading"]'));
}

// RGBA of pixel (x, y) of a loaded image, drawn 1:1 into a canvas of the page.
async function imagePixel(page, selector, x, y) {
  return page.evaluate(({ selector, x, y }) => {
    const img = document.querySelector(selector);
    const canvas = document.createElement('canvas');
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const ctx = canvas.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return Array.from(ctx.getImageData(x, y, 1, 1).data);
  }, { selector, x, y });
}

const pixelOf = ({ width, rgba }, x, y) => Array.from(rgba.slice(4 * (y * width + x), 4 * (y * width + x) + 4));

test('the server serves explain lines and the PNGs of a textures directory, and nothing else there', async () => {
  const mapPath = await writeMap('served-explained.json', formatMap(EXPLAINED_MAP));
  const { explain, textures } = await writeExplained('served-explained', EXPLAINED_LINES, EXPLAINED_PNGS);
  await writeFile(path.join(textures, 'notes.txt'), 'not a texture');
  await mkdir(path.join(textures, 'sub.png'), { recursive: true });
  await writeFile(path.join(textures, '..', 'outside.png'), encodePng(1, 1, [1, 2, 3, 255]));
  const server = await startServer(mapPath, '--explain', explain, '--textures', textures);
  assert.equal(server.printed, `${server.url}?explain=explain.jsonl&textures=textures/`);
  assert.equal(await (await fetch(`${server.url}explain.jsonl`)).text(), await readFile(explain, 'utf8'));
  assert.deepEqual(Buffer.from(await (await fetch(`${server.url}textures/0x0600000A.png`)).arrayBuffer()),
    await readFile(path.join(textures, '0x0600000A.png')));
  const cases = [
    ['/explain.jsonl', 200, 'application/jsonl; charset=utf-8'],
    ['/textures/0x0600000A.png', 200, 'image/png'],
    ['/textures/0x0600000D.png', 404, 'text/plain; charset=utf-8'],
    ['/textures/notes.txt', 404, 'text/plain; charset=utf-8'],
    ['/textures/sub.png', 404, 'text/plain; charset=utf-8'],
    ['/textures/', 404, 'text/plain; charset=utf-8'],
    ['/textures/../outside.png', 404, 'text/plain; charset=utf-8'],
    ['/textures/%2e%2e/outside.png', 404, 'text/plain; charset=utf-8'],
    ['/textures/..%2foutside.png', 404, 'text/plain; charset=utf-8'],
    ['/base-explain.jsonl', 404, 'text/plain; charset=utf-8'],
    ['/base-textures/0x0600000A.png', 404, 'text/plain; charset=utf-8'],
  ];
  for (const [rawPath, status, type] of cases) {
    assert.deepEqual(await rawGet(server.url, rawPath), { status, type }, rawPath);
  }

  // Every option through scripts/preview, which names them in the URL in one order.
  const script = await startProcess(PREVIEW_SCRIPT, [mapPath, '--base-textures', textures, '--textures', textures,
    '--base-explain', explain, '--explain', explain, '--base', mapPath, '--port', '0']);
  assert.equal(script.printed,
    `${script.url}?base=base.json&explain=explain.jsonl&textures=textures/&base-explain=base-explain.jsonl&base-textures=base-textures/`);
  assert.equal((await rawGet(script.url, '/base-textures/0x0600000A.png')).status, 200);

  const missing = path.join(scratch, 'no-such-textures');
  await assert.rejects(startServer(mapPath, '--textures', missing),
    { message: `serve-preview.mjs exited with 1:\nserve-preview: no such directory: ${missing}\n` });
  await assert.rejects(startServer(mapPath, '--explain', missing),
    { message: `serve-preview.mjs exited with 1:\nserve-preview: no such file: ${missing}\n` });
});

test('a selected surface shows its texture at 1:1 and enlarged, its share, its runner-up and its way to the colour', async (t) => {
  const { explain, textures } = await writeExplained('panel', EXPLAINED_LINES, EXPLAINED_PNGS);
  const server = await startServer(await writeMap('panel.json', formatMap(EXPLAINED_MAP)),
    '--explain', explain, '--textures', textures);
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);
  assert.equal(await page.isVisible('#notice'), false);
  // Nothing is fetched for a texture before its surface is selected.
  const pngRequests = () => page.evaluate(() => performance.getEntriesByType('resource')
    .filter((entry) => entry.name.endsWith('.png')).length);
  assert.equal(await pngRequests(), 0);

  await selectSurface(page, '0x0800000A');
  // 8 texels a side fit the 200-pixel box 25 times.
  assert.deepEqual(await texturePanel(page), {
    texture: {
      heading: 'Texture 0x0600000A',
      actual: { natural: [8, 8], shown: [8, 8], rendering: 'pixelated' },
      enlarged: { natural: [8, 8], shown: [200, 200], rendering: 'pixelated' },
      colour: cssColour([187, 187, 2]),
      note: null,
      caption: 'Dxt1, 8×8, enlarged ×25 and at 1:1',
      images: 2,
    },
    share: '62.5% (40 of 64 counted pixels)',
    runnerUp: ' 11, 40, 202: 10 pixels (15.6%)',
    runnerUpChip: cssColour([11, 40, 202]),
    explain: [
      'Outcome: textured: the dominant colour of its texture',
      'SurfaceTexture: 0x0500000A',
      'Texture: 0x0600000A',
      'Format: Dxt1, 8×8',
      'Pixels: 64, 64 of them at least half opaque',
    ],
  });
  for (const [x, y] of [[0, 0], [7, 0], [3, 5], [7, 7]]) {
    assert.deepEqual(await imagePixel(page, '#texture-now img.actual', x, y), pixelOf(DXT, x, y), `pixel ${x}, ${y}`);
  }
  assert.equal(await page.textContent('#explain-json'), JSON.stringify(EXPLAINED_LINES[0]));
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(t, page, 'texture-panel.png');

  // A palettised texture with translucent pixels: its shares round down (10 of 15 is 66.66...%).
  await selectSurface(page, '0x0800000B');
  const palettised = await texturePanel(page);
  assert.deepEqual(palettised.texture.actual.natural, [5, 3]);
  assert.deepEqual(palettised.texture.enlarged.shown, [200, 120]);
  assert.equal(palettised.share, '66.6% (10 of 15 counted pixels)');
  assert.equal(palettised.runnerUp, ' 9, 9, 9: 5 pixels (33.3%)');
  assert.equal(palettised.explain[4], "Palette: 0x04000002 (the surface's own)");
  for (const [x, y] of [[0, 0], [3, 0], [2, 1]]) {
    assert.equal(PALETTISED.rgba[4 * (y * 5 + x) + 3], 255);
    assert.deepEqual(await imagePixel(page, '#texture-now img.actual', x, y), pixelOf(PALETTISED, x, y), `pixel ${x}, ${y}`);
  }
  assert.equal((await imagePixel(page, '#texture-now img.actual', 4, 0))[3], 160);

  const none = { texture: null, share: null, runnerUp: null, runnerUpChip: null, explain: null };
  // A solid surface has its way to the colour and nothing else.
  await selectSurface(page, '0x0800000C');
  assert.deepEqual(await texturePanel(page), { ...none, explain: ["Outcome: solid: the surface's own colour"] });
  // A PNG that is not there: a note where the texture would be, no broken image.
  await selectSurface(page, '0x0800000D');
  const gone = await texturePanel(page);
  assert.deepEqual(gone.texture, {
    heading: 'Texture', actual: null, enlarged: null, colour: null, images: 0, caption: null,
    note: `The texture could not be loaded from ${server.url}textures/0x0600000D.png.`,
  });
  assert.equal(gone.share, '100.0% (16 of 16 counted pixels)');
  assert.equal(gone.runnerUp, 'none: every counted pixel is in the winning cell');
  // No line for the surface: nothing beyond its colour.
  await selectSurface(page, '0x0800000E');
  assert.deepEqual(await texturePanel(page), none);
  // No pixel counted: the colour is the stand-in grey, and there is no runner-up to speak of.
  await selectSurface(page, '0x0800000F');
  const transparent = await texturePanel(page);
  assert.equal(transparent.share, 'none: no pixel is at least half opaque, so the colour is the stand-in grey');
  assert.equal(transparent.runnerUp, null);
  assert.deepEqual(transparent.texture.actual.natural, [4, 4]);
  await close();
});

test('what is not given is not shown: no lines, no textures, or lines that cannot be loaded', async (t) => {
  const mapPath = await writeMap('absent.json', formatMap(EXPLAINED_MAP));
  const { explain, textures } = await writeExplained('absent', EXPLAINED_LINES, EXPLAINED_PNGS);
  const broken = path.join(scratch, 'absent', 'broken.jsonl');
  await writeFile(broken, `${JSON.stringify(EXPLAINED_LINES[0])}\nnot json\n[1, 2]\n\n${JSON.stringify({ outcome: 'solid', id: '0x0800000C' })}\n`);
  const cases = [
    { name: 'neither', options: [], texture: false, explain: false },
    { name: 'lines without textures', options: ['--explain', explain], texture: false, explain: true },
    { name: 'textures without lines', options: ['--textures', textures], texture: false, explain: false },
    {
      name: 'lines that cannot be loaded',
      options: ['--textures', textures],
      query: '&explain=gone.jsonl',
      notice: 'Could not load gone.jsonl: HTTP 404 Not Found; the selected surface is shown without it.',
      texture: false,
      explain: false,
    },
    {
      name: 'some lines unreadable',
      options: ['--explain', broken, '--textures', textures],
      notice: '2 lines of explain.jsonl are not JSON objects with an id, and are left out.',
      texture: true,
      explain: true,
    },
  ];
  for (const { name, options, query, notice, texture, explain: explained } of cases) {
    await t.test(name, async () => {
      const server = await startServer(mapPath, ...options);
      const { page, close } = await openPreview(`${server.printed}${query ? (server.printed.includes('?') ? query : `?${query.slice(1)}`) : ''}`);
      await assertShowsMap(page);
      assert.equal(await page.isVisible('#notice'), Boolean(notice));
      if (notice) assert.equal(await page.textContent('#notice'), notice);
      await selectSurface(page, '0x0800000A');
      assert.deepEqual(await infoPanel(page), ['0x0800000A', '187, 187, 2', '#bbbb02']);
      const panel = await texturePanel(page);
      assert.equal(panel.texture !== null, texture, 'texture');
      assert.equal(panel.explain !== null, explained, 'way to the colour');
      assert.equal(panel.share !== null, explained, 'share');
      assert.equal(await page.locator('#info img').count(), texture ? 2 : 0);
      await close();
    });
  }
});

// The thumbnails of each changed row, once loaded: { id, before, after } with each thumbnail's
// natural size, or null where the row has none.
async function changedThumbs(page) {
  await page.waitForFunction(() => !document.querySelector('#changed img[data-state="loading"]'));
  return page.evaluate(() => Array.from(document.querySelectorAll('#changed tbody tr'), (row) => {
    const thumb = (side) => {
      const img = row.querySelector(`img.thumb.${side}`);
      return img && img.checkVisibility() ? [img.naturalWidth, img.naturalHeight] : null;
    };
    return { id: row.dataset.id, before: thumb('before'), after: thumb('after') };
  }));
}

test('in the compare view a changed surface shows its texture before and after', async (t) => {
  const greener = { width: 8, height: 8, rgba: texturePixels(8, 8).map((c, i) => (i % 4 === 1 ? 200 : c)) };
  const base = await writeExplained('compare-base', [
    textured(0x0800000a, 0x0600000a, [40, 200, 40], 8, 8, { pixels: 64, counted: 64, cell: 50, png: '0x0600000A.png' }),
    textured(0x0800000b, 0x0600000b, [60, 70, 80], 5, 3, { pixels: 15, counted: 15, cell: 10, png: '0x0600000B.png' }),
    textured(0x0800000c, 0x0600000c, [9, 9, 9], 2, 2, { pixels: 4, counted: 4, cell: 4, png: '0x0600000C.png' }),
  ], { '0x0600000A.png': greener, '0x0600000B.png': PALETTISED, '0x0600000C.png': { width: 2, height: 2, rgba: texturePixels(2, 2) } });
  const now = await writeExplained('compare-now', [
    EXPLAINED_LINES[0],
    EXPLAINED_LINES[1],
    // 0x0800000C changed too, but now as a solid colour: no texture to set beside the old one.
    { id: '0x0800000C', outcome: 'solid', colour: [18, 52, 86] },
  ], EXPLAINED_PNGS);
  const server = await startServer(
    await writeMap('compare-now.json', formatMap([[0x0800000a, [187, 187, 2]], [0x0800000b, [60, 70, 80]], [0x0800000c, [18, 52, 86]]])),
    '--base', await writeMap('compare-base.json', formatMap([[0x0800000a, [40, 200, 40]], [0x0800000b, [60, 70, 80]], [0x0800000c, [9, 9, 9]]])),
    '--explain', now.explain, '--textures', now.textures, '--base-explain', base.explain, '--base-textures', base.textures);
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);
  assert.equal(await page.isVisible('#changed-textures-heading'), true);
  assert.deepEqual(await changedThumbs(page), [
    { id: '0x0800000A', before: [8, 8], after: [8, 8] },
    { id: '0x0800000C', before: null, after: null },
  ]);
  // Each thumbnail is its own side's texture.
  assert.deepEqual(await imagePixel(page, '#changed img.thumb.before', 2, 3), pixelOf(greener, 2, 3));
  assert.deepEqual(await imagePixel(page, '#changed img.thumb.after', 2, 3), pixelOf(DXT, 2, 3));

  await selectSurface(page, '0x0800000A');
  const [before, after] = await Promise.all([texturePanel(page, '#texture-before'), texturePanel(page, '#texture-now')]);
  assert.equal(before.texture.heading, 'Before: 0x0600000A');
  assert.equal(before.texture.colour, cssColour([40, 200, 40]));
  assert.deepEqual(before.texture.actual.natural, [8, 8]);
  assert.equal(after.texture.heading, 'Texture 0x0600000A');
  assert.equal(after.texture.colour, cssColour([187, 187, 2]));
  assert.deepEqual(await imagePixel(page, '#texture-before img.actual', 2, 3), pixelOf(greener, 2, 3));
  assert.deepEqual(await imagePixel(page, '#texture-now img.actual', 2, 3), pixelOf(DXT, 2, 3));
  await page.locator('#info').scrollIntoViewIfNeeded();
  await saveScreenshot(t, page, 'compare-textures.png');

  // Unchanged: no "before" to show. Changed to a solid colour: only what there is now.
  await selectSurface(page, '0x0800000B');
  assert.equal((await texturePanel(page, '#texture-before')).texture, null);
  assert.deepEqual((await texturePanel(page)).texture.actual.natural, [5, 3]);
  await selectSurface(page, '0x0800000C');
  assert.equal((await texturePanel(page, '#texture-before')).texture.heading, 'Before: 0x0600000C');
  assert.equal((await texturePanel(page)).texture, null);
  await close();

  // Without the old side's textures the list has no texture column.
  const oneSided = await startServer(path.join(scratch, 'compare-now.json'), '--base', path.join(scratch, 'compare-base.json'),
    '--explain', now.explain, '--textures', now.textures, '--base-explain', base.explain);
  const single = await openPreview(oneSided.printed);
  assert.equal(await single.page.isVisible('#changed-textures-heading'), false);
  assert.equal(await single.page.locator('#changed img').count(), 0);
  await selectSurface(single.page, '0x0800000A');
  assert.equal((await texturePanel(single.page, '#texture-before')).texture, null);
  await single.close();
});

test('50,000 surfaces with explain lines on both sides are ready in seconds and fetch only the textures shown', async () => {
  const n = 50_000;
  const colour = (i) => [(i * 37) & 255, (i * 101) & 255, (i * 13 + (i >> 8)) & 255];
  const base = [];
  const map = [];
  const lines = [];
  for (let i = 0; i < n; i++) {
    const id = 0x08000000 + i;
    base.push([id, colour(i)]);
    map.push([id, i % 3 === 0 ? colour(i + 1) : colour(i)]);
    // Every line names its own PNG; only the first few exist, the rest are simply not shown.
    lines.push(textured(id, 0x06000000 + i, map[i][1], 4, 4,
      { pixels: 16, counted: 16, cell: 9, runner_up: [1, 2, 3], runner_up_cell: 4, png: `${idText(0x06000000 + i)}.png` }));
  }
  const pngs = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [
    `${idText(0x06000000 + i)}.png`, { width: 4, height: 4, rgba: texturePixels(4, 4) }]));
  const explained = await writeExplained('large-explained', lines, pngs);
  const server = await startServer(await writeMap('large-explained-new.json', formatMap(map)),
    '--base', await writeMap('large-explained-base.json', formatMap(base)),
    '--explain', explained.explain, '--textures', explained.textures,
    '--base-explain', explained.explain, '--base-textures', explained.textures);
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);
  // A smoke check for accidental quadratic work, not a benchmark: the bound is generous.
  const elapsed = await page.evaluate(() => window.huemarkPreview.readyAt);
  assert.ok(elapsed < 10_000, `ready after ${Math.round(elapsed)} ms`);
  assert.equal(await page.evaluate(() => window.huemarkPreview.explained.now.lines.size), n);

  const textureFetches = () => page.evaluate(() => performance.getEntriesByType('resource')
    .filter((entry) => entry.name.includes('/textures/')).length);
  const rows = await page.locator('#changed tbody tr').count();
  assert.ok(rows <= 200, `${rows} rows`);
  // The rows in view load their thumbnails; those further down wait until they are scrolled to.
  await page.waitForFunction(() => document.querySelector('#changed img.thumb').dataset.state !== 'loading');
  const fetched = await textureFetches();
  assert.ok(fetched >= 2, `${fetched} textures fetched`);
  assert.ok(fetched <= 2 * rows, `${fetched} textures fetched for ${rows} rows`);

  // The last surface's line is found and its texture asked for (it is not there: a note says so).
  await selectSurface(page, idText(0x08000000 + n - 1));
  const panel = await texturePanel(page);
  assert.equal(panel.share, '56.2% (9 of 16 counted pixels)');
  assert.match(panel.texture.note, new RegExp(`/textures/${idText(0x06000000 + n - 1)}\\.png\\.$`));
  await close();
});

// huemark-explain's real output for the same runs: its lines and the PNGs of its --png.
const explainedRuns = {
  explain: process.env.HUEMARK_PREVIEW_EXPLAIN,
  textures: process.env.HUEMARK_PREVIEW_TEXTURES,
  baseExplain: process.env.HUEMARK_PREVIEW_BASE_EXPLAIN,
  baseTextures: process.env.HUEMARK_PREVIEW_BASE_TEXTURES,
};

// The first textured surface of the map whose line names a PNG: { id, line, png }.
async function firstTextured(mapFile, explainFile, texturesDir, accept = () => true) {
  const inMap = new Set(Object.keys(JSON.parse(await readFile(mapFile, 'utf8'))));
  for (const text of (await readFile(explainFile, 'utf8')).split('\n')) {
    if (!text) continue;
    const line = JSON.parse(text);
    if (line.outcome === 'textured' && typeof line.png === 'string' && inMap.has(line.id) && accept(line)) {
      return { id: line.id, line, png: decodePng(await readFile(path.join(texturesDir, line.png))) };
    }
  }
  return null;
}

test('the panel shows a real run\'s texture and evidence as huemark-explain wrote them', {
  skip: !(runs.map && explainedRuns.explain && explainedRuns.textures)
    && 'needs HUEMARK_PREVIEW_JSON, HUEMARK_PREVIEW_EXPLAIN and HUEMARK_PREVIEW_TEXTURES',
}, async (t) => {
  const found = await firstTextured(runs.map, explainedRuns.explain, explainedRuns.textures);
  assert.ok(found, 'a textured surface with a PNG in the map');
  const { id, line, png } = found;
  assert.deepEqual([png.width, png.height], [line.width, line.height], `${line.png} has the texture's size`);
  const server = await startServer(path.resolve(runs.map),
    '--explain', path.resolve(explainedRuns.explain), '--textures', path.resolve(explainedRuns.textures));
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);
  await selectSurface(page, id);
  const panel = await texturePanel(page);
  assert.deepEqual(panel.texture.actual.natural, [line.width, line.height]);
  const share = `${(Math.floor((line.cell * 1000) / line.counted) / 10).toFixed(1)}%`;
  assert.equal(panel.share, line.counted > 0 ? `${share} (${line.cell} of ${line.counted} counted pixels)`
    : 'none: no pixel is at least half opaque, so the colour is the stand-in grey');
  // Opaque pixels only: a canvas keeps translucent colours premultiplied, which may round them.
  let checked = 0;
  for (let p = 0; p < png.width * png.height && checked < 16; p += Math.max(1, Math.floor((png.width * png.height) / 64))) {
    const x = p % png.width;
    const y = Math.floor(p / png.width);
    if (png.rgba[4 * p + 3] !== 255) continue;
    assert.deepEqual(await imagePixel(page, '#texture-now img.actual', x, y), pixelOf(png, x, y), `${line.png} at ${x}, ${y}`);
    checked++;
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  await saveScreenshot(t, page, 'texture-panel-run.png');
  await close();
});

test('the compare view of two real runs shows a changed surface\'s texture before and after', {
  skip: !(runs.map && runs.base && Object.values(explainedRuns).every(Boolean))
    && 'needs HUEMARK_PREVIEW_JSON, HUEMARK_PREVIEW_BASE_JSON and the four HUEMARK_PREVIEW_*EXPLAIN/*TEXTURES',
}, async (t) => {
  const before = new Map(Object.entries(JSON.parse(await readFile(runs.base, 'utf8'))));
  const baseLines = new Map((await readFile(explainedRuns.baseExplain, 'utf8')).split('\n').filter(Boolean)
    .map((text) => JSON.parse(text)).map((line) => [line.id, line]));
  // A surface whose colour changed and that has a PNG on both sides.
  const found = await firstTextured(runs.map, explainedRuns.explain, explainedRuns.textures, (line) => before.has(line.id)
    && before.get(line.id).join() !== line.colour.join() && typeof baseLines.get(line.id)?.png === 'string');
  if (!found) {
    t.skip('no changed surface has a texture on both sides');
    return;
  }
  const server = await startServer(path.resolve(runs.map), '--base', path.resolve(runs.base),
    '--explain', path.resolve(explainedRuns.explain), '--textures', path.resolve(explainedRuns.textures),
    '--base-explain', path.resolve(explainedRuns.baseExplain), '--base-textures', path.resolve(explainedRuns.baseTextures));
  const { page, close } = await openPreview(server.printed);
  await assertShowsMap(page);
  await selectSurface(page, found.id);
  const baseLine = baseLines.get(found.id);
  assert.deepEqual((await texturePanel(page, '#texture-before')).texture.actual.natural, [baseLine.width, baseLine.height]);
  assert.deepEqual((await texturePanel(page)).texture.actual.natural, [found.line.width, found.line.height]);
  const row = (await changedThumbs(page)).find(({ id }) => id === found.id);
  if (row) assert.deepEqual(row, { id: found.id, before: [baseLine.width, baseLine.height], after: [found.line.width, found.line.height] });
  await page.locator('#info').scrollIntoViewIfNeeded();
  await saveScreenshot(t, page, 'compare-textures-runs.png');
  await close();
});
