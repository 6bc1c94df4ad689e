// Colour preview for huemark.json.
//
// The map is fetched the way the web runtime fetches it: "huemark.json" relative to this page,
// unless ?json=URL names another. Swatches are drawn on one canvas that only paints the rows in
// view, so a map of any size costs the same to scroll and hover; the DOM stays a few dozen nodes.
//
// With ?base=URL the page also fetches an earlier map and first shows what changed since it:
// the counts, then the changed, added and removed surfaces as table rows. Those lists can be as
// long as the maps, so they grow a step at a time on request instead of all at once.
//
// With ?explain=URL (huemark-explain --json lines) and ?textures=URL (the directory its --png
// wrote), the selected surface's panel shows how its colour came about and the texture it came
// from; ?base-explain= and ?base-textures= do the same for the base map, so that a changed
// surface shows its texture before and after. A texture is fetched only when its surface is
// selected or its row in a compare list is shown, so the page costs the same for any size.
//
// window.huemarkPreview exposes the parsed map and the layout to tests and the console.

import { deltaE, linear } from './colour_difference.js';
import { evidenceOf, explainRows, indexExplainLines, parseExplainLine, textureUrl, wholeScale } from './explain_lines.js';

const DEFAULT_JSON = 'huemark.json';

const CELL = 20; // swatch side in CSS pixels
const GAP = 2;
const PITCH = CELL + GAP;
const GRID_BACKGROUND = '#c4c4c4';

const ID_FORMAT = /^0x[0-9A-F]{8}$/;
const SURFACE_TOP_BYTE = '08';

// Below this spread between the largest and smallest channel a colour has no hue worth sorting by.
const GREY_CHROMA = 12;
const LIGHTNESS_BINS = 25;

// Rows each compare list shows at first and adds per "Show more".
const LIST_STEP = 200;

class MapError extends Error {}

// ---- Parsing ----------------------------------------------------------------------------------

function describeJson(value) {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'an array';
  return `a ${typeof value}`;
}

function shortJson(value) {
  const text = JSON.stringify(value) ?? String(value);
  return text.length > 40 ? `${text.slice(0, 37)}...` : text;
}

function isChannel(value) {
  return Number.isInteger(value) && value >= 0 && value <= 255;
}

// Returns { ids, rgb } with ids in file order and rgb holding three bytes per id, or throws
// MapError naming the first fault. The checks are the file's contract: ids are surface ids
// written as "0x" and 8 upper-case hex digits, in ascending order, each once.
function parseColourMap(text) {
  let root;
  try {
    root = JSON.parse(text);
  } catch (err) {
    throw new MapError(`not JSON (${err.message})`);
  }
  if (typeof root !== 'object' || root === null || Array.isArray(root)) {
    throw new MapError(`the top level is ${describeJson(root)}, not an object`);
  }

  const ids = Object.keys(root);
  const rgb = new Uint8Array(ids.length * 3);
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    if (!ID_FORMAT.test(id)) {
      throw new MapError(`key ${shortJson(id)} is not "0x" followed by 8 upper-case hex digits`);
    }
    if (id.slice(2, 4) !== SURFACE_TOP_BYTE) {
      throw new MapError(`key "${id}" is not a surface id (its top byte is not 0x08)`);
    }
    if (i > 0 && id < ids[i - 1]) {
      throw new MapError(`key "${id}" comes after "${ids[i - 1]}"; ids must ascend`);
    }
    const value = root[id];
    if (!Array.isArray(value) || value.length !== 3 || !value.every(isChannel)) {
      throw new MapError(`the value of "${id}" is ${shortJson(value)}, not [R, G, B] with integers 0..255`);
    }
    rgb.set(value, i * 3);
  }

  // JSON.parse keeps the last of two equal keys without a word, which would hide a second
  // colour for one surface. Every key is known to be plain "0x..." by now, so a scan finds them.
  if (ids.length > 0) {
    const seen = new Set();
    for (const match of text.matchAll(/"(0x[0-9A-F]{8})"\s*:/g)) {
      if (seen.has(match[1])) throw new MapError(`key "${match[1]}" appears more than once`);
      seen.add(match[1]);
    }
  }
  return { ids, rgb };
}

// ---- Colour maths -----------------------------------------------------------------------------

function hex2(n) {
  return n.toString(16).padStart(2, '0');
}

function hexColour(r, g, b) {
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

// HSL hue in degrees [0, 360).
function hue(r, g, b) {
  const max = Math.max(r, g, b);
  const d = max - Math.min(r, g, b);
  if (d === 0) return 0;
  let h;
  if (max === r) h = (g - b) / d;
  else if (max === g) h = (b - r) / d + 2;
  else h = (r - g) / d + 4;
  return ((h * 60) + 360) % 360;
}

// CIE L* of an sRGB colour: linearise each channel, Y = 0.2126 R + 0.7152 G + 0.0722 B,
// L* = 116 * Y^(1/3) - 16 above (6/29)^3, and 903.3 * Y below it.
function lightness(r, g, b) {
  const y = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  return y > 216 / 24389 ? 116 * Math.cbrt(y) - 16 : (24389 / 27) * y;
}

// ---- Comparison -------------------------------------------------------------------------------

// Walks both maps in id order at once (both are known to ascend), so the cost is one pass
// over each. Changed surfaces come out sorted by how far the colour moved, largest first;
// ids break ties so the order is the same on every load.
function compareMaps(base, map) {
  const added = [];
  const removed = [];
  const changed = [];
  let unchanged = 0;
  let i = 0;
  let j = 0;
  while (i < base.ids.length || j < map.ids.length) {
    const oldId = i < base.ids.length ? base.ids[i] : null;
    const newId = j < map.ids.length ? map.ids[j] : null;
    if (newId === null || (oldId !== null && oldId < newId)) {
      removed.push({ id: oldId, rgb: rgbOf(base, i++) });
    } else if (oldId === null || newId < oldId) {
      added.push({ id: newId, rgb: rgbOf(map, j++) });
    } else {
      const before = rgbOf(base, i++);
      const after = rgbOf(map, j++);
      if (before[0] === after[0] && before[1] === after[1] && before[2] === after[2]) unchanged++;
      else changed.push({ id: newId, before, after, distance: deltaE(before, after) });
    }
  }
  changed.sort((x, y) => y.distance - x.distance || (x.id < y.id ? -1 : 1));
  return { added, removed, changed, unchanged };
}

// ---- Summary ----------------------------------------------------------------------------------

function summarise(map) {
  const n = map.ids.length;
  const { rgb } = map;
  const counts = new Map();
  const hues = new Float32Array(n);
  const lights = new Float32Array(n);
  const grey = new Uint8Array(n);
  let greys = 0;
  for (let i = 0; i < n; i++) {
    const r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
    const key = (r << 16) | (g << 8) | b;
    counts.set(key, (counts.get(key) ?? 0) + 1);
    hues[i] = hue(r, g, b);
    lights[i] = lightness(r, g, b);
    if (Math.max(r, g, b) - Math.min(r, g, b) < GREY_CHROMA) {
      grey[i] = 1;
      greys++;
    }
  }

  let common = -1;
  let commonCount = 0;
  for (const [key, count] of counts) {
    if (count > commonCount) [common, commonCount] = [key, count];
  }

  // Colours by hue, then by lightness within one hue; greys after all of them, dark to light.
  const order = Array.from({ length: n }, (_, i) => i);
  order.sort((a, b) => grey[a] - grey[b] || (grey[a] ? 0 : hues[a] - hues[b]) || lights[a] - lights[b] || a - b);

  return {
    distinct: counts.size,
    greys,
    common: commonCount > 1 ? { hex: hexColour(common >> 16, (common >> 8) & 255, common & 255), count: commonCount } : null,
    order,
    lights,
  };
}

function prepareCanvas(canvas) {
  const dpr = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const height = Math.max(1, Math.round(canvas.clientHeight * dpr));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const ctx = canvas.getContext('2d');
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, width, height);
  return { ctx, width, height };
}

// Each surface gets an equal share of the width, so the strip shows how much of the map each
// colour family takes, not just which families occur.
function drawHueStrip(canvas, map, summary) {
  const { ctx, width, height } = prepareCanvas(canvas);
  const { order } = summary;
  const n = order.length;
  for (let k = 0; k < n; k++) {
    const x0 = Math.floor((k * width) / n);
    const x1 = Math.floor(((k + 1) * width) / n);
    if (x1 === x0) continue;
    const i = order[k];
    ctx.fillStyle = map.hex[i];
    ctx.fillRect(x0, 0, x1 - x0, height);
  }
}

function drawLightness(canvas, map, summary) {
  const { ctx, width, height } = prepareCanvas(canvas);
  const bins = Array.from({ length: LIGHTNESS_BINS }, () => []);
  for (const i of summary.order) {
    const bin = Math.min(LIGHTNESS_BINS - 1, Math.floor((summary.lights[i] / 100) * LIGHTNESS_BINS));
    bins[Math.max(0, bin)].push(i);
  }
  const tallest = Math.max(1, ...bins.map((bin) => bin.length));
  const slot = width / LIGHTNESS_BINS;
  const barWidth = Math.max(1, Math.floor(slot) - 2);
  bins.forEach((members, b) => {
    if (members.length === 0) return;
    // A bin with one surface in fifty thousand still gets a visible pixel.
    const barHeight = Math.max(1, Math.round((members.length / tallest) * height));
    const x = Math.round(b * slot + 1);
    for (let row = 0; row < barHeight; row++) {
      ctx.fillStyle = map.hex[members[Math.floor((row * members.length) / barHeight)]];
      ctx.fillRect(x, height - 1 - row, barWidth, 1);
    }
  });
}

// ---- Swatch grid ------------------------------------------------------------------------------

class SwatchGrid {
  constructor(scroll, sizer, canvas, map, onHover, onSelect) {
    Object.assign(this, { scroll, sizer, canvas, map, onHover, onSelect });
    this.n = map.ids.length;
    this.selected = -1;
    this.cols = 1;
    this.rows = 0;
    this.framePending = false;

    scroll.addEventListener('scroll', () => this.requestDraw(), { passive: true });
    new ResizeObserver(() => this.layout()).observe(scroll);
    canvas.addEventListener('mousemove', (e) => this.hover(this.indexAt(e.clientX, e.clientY)));
    canvas.addEventListener('mouseleave', () => this.hover(-1));
    canvas.addEventListener('click', (e) => {
      const i = this.indexAt(e.clientX, e.clientY);
      if (i >= 0) this.select(i);
    });
    canvas.addEventListener('keydown', (e) => this.key(e));
    this.layout();
  }

  layout() {
    const width = this.scroll.clientWidth;
    this.cols = Math.max(1, Math.floor((width - GAP) / PITCH));
    this.rows = Math.ceil(this.n / this.cols);
    const total = this.rows * PITCH + GAP;
    this.sizer.style.height = `${total}px`;
    this.canvas.style.height = `${Math.min(total, this.scroll.clientHeight)}px`;
    this.draw();
  }

  requestDraw() {
    if (this.framePending) return;
    this.framePending = true;
    requestAnimationFrame(() => {
      this.framePending = false;
      this.draw();
    });
  }

  draw() {
    const { ctx, width, height } = prepareCanvas(this.canvas);
    const viewWidth = this.canvas.clientWidth;
    const dpr = width / Math.max(1, viewWidth);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const viewHeight = height / dpr;
    const top = this.scroll.scrollTop;
    ctx.fillStyle = GRID_BACKGROUND;
    ctx.fillRect(0, 0, viewWidth, viewHeight);

    const first = Math.max(0, Math.floor((top - GAP) / PITCH));
    const last = Math.min(this.rows - 1, Math.floor((top + viewHeight) / PITCH));
    for (let row = first; row <= last; row++) {
      const y = GAP + row * PITCH - top;
      const end = Math.min(this.n, (row + 1) * this.cols);
      for (let i = row * this.cols; i < end; i++) {
        ctx.fillStyle = this.map.hex[i];
        ctx.fillRect(GAP + (i - row * this.cols) * PITCH, y, CELL, CELL);
      }
    }

    if (this.selected >= 0) {
      // Black then white ring: one of the two stands out against any swatch colour.
      const { x, y } = this.cellOrigin(this.selected);
      ctx.lineWidth = 2;
      ctx.strokeStyle = '#000';
      ctx.strokeRect(x - 1, y - top - 1, CELL + 2, CELL + 2);
      ctx.lineWidth = 1;
      ctx.strokeStyle = '#fff';
      ctx.strokeRect(x + 1.5, y - top + 1.5, CELL - 3, CELL - 3);
    }
  }

  // Top-left corner of swatch i in grid coordinates (before scrolling).
  cellOrigin(i) {
    return { x: GAP + (i % this.cols) * PITCH, y: GAP + Math.floor(i / this.cols) * PITCH };
  }

  // The swatch under a point, counting the gap to its right and below as part of it, or -1.
  indexAt(clientX, clientY) {
    const rect = this.canvas.getBoundingClientRect();
    const x = clientX - rect.left - GAP;
    const y = clientY - rect.top + this.scroll.scrollTop - GAP;
    if (x < 0 || y < 0) return -1;
    const col = Math.floor(x / PITCH);
    const row = Math.floor(y / PITCH);
    if (col >= this.cols) return -1;
    const i = row * this.cols + col;
    return i < this.n ? i : -1;
  }

  scrollTo(i) {
    const { y } = this.cellOrigin(i);
    const view = this.scroll.clientHeight;
    if (y - GAP < this.scroll.scrollTop) this.scroll.scrollTop = y - GAP;
    else if (y + CELL + GAP > this.scroll.scrollTop + view) this.scroll.scrollTop = y + CELL + GAP - view;
  }

  hover(i) {
    this.canvas.title = i >= 0 ? describeEntry(this.map, i) : '';
    this.onHover(i);
  }

  select(i) {
    this.selected = i;
    this.scrollTo(i);
    this.draw();
    this.onSelect(i);
  }

  key(e) {
    const pageRows = Math.max(1, Math.floor(this.scroll.clientHeight / PITCH) - 1);
    const at = this.selected;
    const moves = {
      ArrowLeft: at - 1,
      ArrowRight: at + 1,
      ArrowUp: at - this.cols,
      ArrowDown: at + this.cols,
      PageUp: at - pageRows * this.cols,
      PageDown: at + pageRows * this.cols,
      Home: 0,
      End: this.n - 1,
    };
    if (!(e.key in moves) || this.n === 0) return;
    e.preventDefault();
    // The first key press picks the first swatch, so the grid is usable without a mouse.
    const target = at < 0 ? 0 : Math.min(this.n - 1, Math.max(0, moves[e.key]));
    this.select(target);
  }

  // Client rectangle of swatch i after scrolling it into view.
  swatchRect(i) {
    this.scrollTo(i);
    this.scroll.scrollIntoView({ block: 'nearest' });
    this.draw();
    const rect = this.canvas.getBoundingClientRect();
    const { x, y } = this.cellOrigin(i);
    return { x: rect.left + x, y: rect.top + y - this.scroll.scrollTop, width: CELL, height: CELL };
  }
}

// ---- Compare lists ----------------------------------------------------------------------------

function colourChip(rgb, className) {
  const chip = document.createElement('span');
  chip.className = `chip ${className}`;
  chip.style.background = hexColour(...rgb);
  return chip;
}

function colourText([r, g, b]) {
  return `${hexColour(r, g, b)}  ${r}, ${g}, ${b}`;
}

// `cells` holds [content, className] per cell; the class may be left out.
function tableRow(id, cells) {
  const row = document.createElement('tr');
  row.dataset.id = id;
  for (const [content, className] of cells) {
    const cell = document.createElement('td');
    if (className) cell.className = className;
    cell.append(...content);
    row.append(cell);
  }
  return row;
}

function changedRow({ id, before, after, distance }) {
  const cells = [
    [[colourChip(before, 'before'), colourChip(after, 'after')], 'chips'],
    [[id]],
    [[colourText(before)]],
    [[colourText(after)]],
    [[distance.toFixed(1)], 'number'],
  ];
  if (explained.before.texturesUrl && explained.now.texturesUrl) cells.push([textureThumbs(id), 'textures']);
  return tableRow(id, cells);
}

function surfaceRow({ id, rgb }) {
  return tableRow(id, [
    [[colourChip(rgb, 'colour')], 'chips'],
    [[id]],
    [[colourText(rgb)]],
  ]);
}

// Fills the table named `name` with the first rows of `items`; its button adds the next ones.
function showList(name, items, makeRow) {
  const table = $(name);
  const body = table.tBodies[0];
  const more = $(`${name}-more`);
  const showNext = () => {
    const from = body.rows.length;
    const to = Math.min(items.length, from + LIST_STEP);
    const rows = document.createDocumentFragment();
    for (let k = from; k < to; k++) rows.append(makeRow(items[k]));
    body.append(rows);
    const left = items.length - to;
    more.hidden = left === 0;
    more.textContent = `Show ${Math.min(LIST_STEP, left)} more (${left} not shown)`;
  };
  table.hidden = items.length === 0;
  $(`${name}-none`).hidden = items.length > 0;
  more.addEventListener('click', showNext);
  showNext();
}

function showComparison(comparison) {
  $('changed-textures-heading').hidden = !(explained.before.texturesUrl && explained.now.texturesUrl);
  $('added-count').textContent = String(comparison.added.length);
  $('removed-count').textContent = String(comparison.removed.length);
  $('changed-count').textContent = String(comparison.changed.length);
  $('unchanged-count').textContent = String(comparison.unchanged);
  showList('changed', comparison.changed, changedRow);
  showList('added', comparison.added, surfaceRow);
  showList('removed', comparison.removed, surfaceRow);
  $('compare').hidden = false;
  $('map-heading').hidden = false;
}

// ---- Explain lines and textures -----------------------------------------------------------------

// The boxes, in CSS pixels, that an enlarged texture and a compare-list thumbnail fit in.
const ENLARGED_BOX = 200;
const THUMB_BOX = 40;

// What huemark-explain said about one map's surfaces: its lines by id (null until they are in,
// or when none were given) and the address of its PNGs (null when none were given).
class ExplainSide {
  constructor(texturesUrl) {
    this.lines = null;
    this.texturesUrl = texturesUrl;
  }

  line(id) {
    const text = this.lines?.get(id);
    return text === undefined ? null : parseExplainLine(text);
  }

  // The line's PNG when it names one and the textures are there to fetch it from.
  texture(line) {
    return line ? textureUrl(line, this.texturesUrl) : null;
  }
}

const explained = { now: new ExplainSide(null), before: new ExplainSide(null) };

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

const isSize = (value) => Number.isInteger(value) && value > 0;

// An image of a texture that never shows as broken: if it cannot be fetched, `onFailure` runs
// instead, unless the image has been replaced meanwhile.
function textureImage(url, className, onFailure) {
  const image = element('img', className);
  image.alt = '';
  image.decoding = 'async';
  // "loading", "loaded" or "failed", for tests to wait on.
  image.dataset.state = 'loading';
  image.addEventListener('load', () => { image.dataset.state = 'loaded'; });
  image.addEventListener('error', () => {
    image.dataset.state = 'failed';
    if (image.isConnected) onFailure();
  });
  image.src = url;
  return image;
}

// Fills `section` with the texture of `line` beside the colour it gave: enlarged by a whole
// factor without smoothing when it is small enough, and at 1:1. Hides it when there is none.
function showTexture(section, heading, line, url, rgb) {
  section.replaceChildren();
  section.hidden = !url;
  if (!url) return;
  const failed = () => section.replaceChildren(element('h3', '', heading),
    element('p', 'note', `The texture could not be loaded from ${url}.`));
  const { width, height } = line;
  const sized = isSize(width) && isSize(height);
  const scale = sized ? wholeScale(width, height, ENLARGED_BOX) : 1;

  // The texture as large as it fits, with the colour it gave beside it...
  const row = element('div', 'texture-row');
  const actual = element('div', 'actual-box');
  actual.append(textureImage(url, 'actual', failed));
  if (scale > 1) {
    const enlarged = textureImage(url, 'enlarged', failed);
    enlarged.width = width * scale;
    enlarged.height = height * scale;
    row.append(enlarged);
  } else {
    row.append(actual);
  }
  const side = element('div', 'texture-side');
  const chip = element('span', 'chip colour');
  chip.style.background = hexColour(...rgb);
  side.append(chip, element('span', 'label', 'colour'));
  row.append(side);
  section.append(element('h3', '', `${heading} ${line.texture ?? ''}`.trim()), row);
  // ...and, when that is enlarged, at 1:1 below.
  if (scale > 1) {
    const actualRow = element('div', 'texture-row');
    actualRow.append(actual, element('span', 'label', '1:1'));
    section.append(actualRow);
  }
  const size = sized ? `${width}×${height}` : 'size unknown';
  const shown = scale > 1 ? `enlarged ×${scale} and at 1:1` : 'at 1:1';
  section.append(element('p', 'caption', [line.format, size, shown].filter(Boolean).join(', ')));
}

// The share of the winning cell and the runner-up, for a line that carries its counts.
function showEvidence(line) {
  const evidence = line && evidenceOf(line);
  $('evidence').hidden = !evidence;
  if (!evidence) return;
  const { counted, cell, share, runnerUp } = evidence;
  $('evidence-share').textContent = share
    ? `${share} (${cell} of ${counted} counted pixels)`
    : 'none: no pixel is at least half opaque, so the colour is the stand-in grey';
  const runner = $('evidence-runner-up');
  runner.replaceChildren();
  $('evidence-runner-up-label').hidden = !share;
  runner.hidden = !share;
  if (runnerUp) {
    runner.append(colourChip(runnerUp.rgb, 'runner-up'),
      ` ${runnerUp.rgb.join(', ')}: ${runnerUp.pixels} pixels (${runnerUp.share})`);
  } else if (share) {
    runner.textContent = 'none: every counted pixel is in the winning cell';
  }
}

function showExplainLine(line, text) {
  $('explain').hidden = !line;
  if (!line) return;
  const rows = $('explain-rows');
  rows.replaceChildren();
  for (const [label, value] of explainRows(line)) rows.append(element('dt', '', label), element('dd', '', value));
  $('explain-json').textContent = text;
}

// The index of `id` in a map (its ids ascend), or -1.
function indexIn(map, id) {
  let low = 0;
  let high = map.ids.length - 1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    const at = map.ids[middle];
    if (at === id) return middle;
    if (at < id) low = middle + 1;
    else high = middle - 1;
  }
  return -1;
}

// The selected surface's way to its colour and its texture; with a base map, also the texture
// it had before when its colour changed.
function showExplained(map, i) {
  const id = map.ids[i];
  const line = explained.now.line(id);
  showTexture($('texture-now'), 'Texture', line, explained.now.texture(line), rgbOf(map, i));
  showEvidence(line);
  showExplainLine(line, explained.now.lines?.get(id));

  const { base } = api;
  const b = base ? indexIn(base, id) : -1;
  const changed = b >= 0 && rgbOf(base, b).join() !== rgbOf(map, i).join();
  const before = changed ? explained.before.line(id) : null;
  showTexture($('texture-before'), 'Before:', before, explained.before.texture(before), changed ? rgbOf(base, b) : null);
}

// A changed surface's textures before and after, as thumbnails in its compare-list row; they
// load as the row comes into view. Nothing when either side has none.
function textureThumbs(id) {
  const sides = [explained.before, explained.now].map((side) => {
    const line = side.line(id);
    return { line, url: side.texture(line) };
  });
  if (!sides.every(({ url }) => url)) return [];
  return sides.map(({ line, url }, k) => {
    const image = textureImage(url, `thumb ${k === 0 ? 'before' : 'after'}`, () => { image.hidden = true; });
    image.loading = 'lazy';
    if (isSize(line.width) && isSize(line.height)) {
      const longest = Math.max(line.width, line.height);
      const scale = longest > THUMB_BOX ? THUMB_BOX / longest : wholeScale(line.width, line.height, THUMB_BOX);
      image.width = Math.max(1, Math.round(line.width * scale));
      image.height = Math.max(1, Math.round(line.height * scale));
    }
    return image;
  });
}

// ---- Page -------------------------------------------------------------------------------------

const $ = (id) => document.getElementById(id);

function rgbOf(map, i) {
  return [map.rgb[3 * i], map.rgb[3 * i + 1], map.rgb[3 * i + 2]];
}

function describeEntry(map, i) {
  const [r, g, b] = rgbOf(map, i);
  return `${map.ids[i]}  rgb(${r}, ${g}, ${b})  ${map.hex[i]}`;
}

const api = {
  state: 'loading',
  readyAt: null, // performance.now() when the map was first drawn
  source: '',
  baseSource: '', // empty unless ?base= asked for a comparison
  message: '',
  map: null,
  base: null,
  comparison: null, // { added, removed, changed, unchanged } once both maps are in
  explained, // { now, before }: each side's huemark-explain lines and textures, when given
  grid: null,
  get count() {
    return this.map ? this.map.ids.length : 0;
  },
  get entries() {
    const { map } = this;
    return map ? map.ids.map((id, i) => ({ id, rgb: rgbOf(map, i) })) : [];
  },
  get selected() {
    return this.grid ? this.grid.selected : -1;
  },
  select(i) {
    this.grid.select(i);
  },
  indexOf(id) {
    return this.map ? indexIn(this.map, id) : -1;
  },
  swatchRect(i) {
    return this.grid.swatchRect(i);
  },
};
window.huemarkPreview = api;

function setState(state) {
  if (state === 'ready') api.readyAt = performance.now();
  api.state = state;
  document.body.dataset.state = state;
}

function showError(text) {
  api.message = text;
  $('status').hidden = true;
  $('compare').hidden = true;
  $('map-heading').hidden = true;
  $('summary').hidden = true;
  $('swatches').hidden = true;
  const message = $('message');
  message.textContent = text;
  message.hidden = false;
  setState('error');
}

function showInfo(map, i) {
  const [r, g, b] = rgbOf(map, i);
  $('info-none').hidden = true;
  $('info-details').hidden = false;
  $('info-chip').style.background = map.hex[i];
  $('info-id').textContent = map.ids[i];
  $('info-rgb').textContent = `${r}, ${g}, ${b}`;
  $('info-hex').textContent = map.hex[i];
  $('info-position').textContent = `${i + 1} of ${map.ids.length}`;
  showExplained(map, i);
}

function showSummary(map, summary) {
  $('count').textContent = String(map.ids.length);
  $('distinct').textContent = String(summary.distinct);
  $('greys').textContent = String(summary.greys);
  const common = $('common');
  common.replaceChildren();
  if (summary.common) {
    const chip = document.createElement('span');
    chip.className = 'chip';
    chip.style.background = summary.common.hex;
    common.append('Most common: ', chip, ` ${summary.common.hex} on ${summary.common.count} surfaces`);
  }
  $('summary').hidden = false;
  const strips = () => {
    drawHueStrip($('hue-strip'), map, summary);
    drawLightness($('lightness'), map, summary);
  };
  strips();
  new ResizeObserver(strips).observe($('hue-strip'));
}

function showMap(map) {
  map.hex = Array.from({ length: map.ids.length }, (_, i) => hexColour(...rgbOf(map, i)));
  api.map = map;
  $('status').hidden = true;
  showSummary(map, summarise(map));
  $('swatches').hidden = false;
  if (map.ids.length === 0) {
    $('empty').hidden = false;
    $('grid-scroll').hidden = true;
  } else {
    api.grid = new SwatchGrid($('grid-scroll'), $('grid-sizer'), $('grid'), map,
      (i) => { $('hover').textContent = i >= 0 ? describeEntry(map, i) : '\u00a0'; },
      (i) => showInfo(map, i));
  }
  setState('ready');
}

// Fetches a file. Returns { text }, or { error } with the text to show; `name` is how that
// text refers to the file.
async function fetchText(url, name) {
  try {
    const response = await fetch(url);
    if (!response.ok) {
      return { error: `Could not load ${name}: HTTP ${response.status}${response.statusText ? ` ${response.statusText}` : ''}` };
    }
    return { text: await response.text() };
  } catch (err) {
    return { error: `Could not load ${name}: network error (${err.message})` };
  }
}

// Fetches and parses one map. Returns { map }, or { error } with the text to show; `name` is
// how that text refers to the map, and `subject` the same words at the start of a sentence.
async function loadMap(url, name, subject = name) {
  const { text, error } = await fetchText(url, name);
  if (error) return { error };
  try {
    return { map: parseColourMap(text) };
  } catch (err) {
    if (!(err instanceof MapError)) throw err;
    return { error: `${subject} is not a valid colour map: ${err.message}` };
  }
}

// Fetches and indexes one side's explain lines into `side`. Returns what to tell the reader
// when they cannot all be used, or nothing: the page works without them.
async function loadExplainLines(side, url, name) {
  const { text, error } = await fetchText(url, name);
  if (error) return `${error}; the selected surface is shown without it.`;
  const { lines, unreadable } = indexExplainLines(text);
  side.lines = lines;
  if (unreadable > 0) return `${unreadable} lines of ${name} are not JSON objects with an id, and are left out.`;
  return null;
}

// Reads ?explain=, ?textures= and their base- twins, and fetches the lines they name.
function loadExplained(params) {
  const directory = (param) => {
    const given = params.get(param);
    return given ? new URL(given, location.href).href : null;
  };
  explained.now = new ExplainSide(directory('textures'));
  explained.before = new ExplainSide(directory('base-textures'));
  // The panel is wider where it shows textures; set before the grid lays out its columns.
  document.body.classList.toggle('with-textures', Boolean(explained.now.texturesUrl || explained.before.texturesUrl));
  const loads = [['explain', explained.now], ['base-explain', explained.before]].map(([param, side]) => {
    const given = params.get(param);
    return given ? loadExplainLines(side, new URL(given, location.href), given) : null;
  });
  return Promise.all(loads);
}

function showNotices(notices) {
  const shown = notices.filter(Boolean);
  $('notice').textContent = shown.join('\n');
  $('notice').hidden = shown.length === 0;
}

async function main() {
  const params = new URLSearchParams(location.search);
  const requested = params.get('json') || DEFAULT_JSON;
  const url = new URL(requested, location.href);
  api.source = url.href;
  $('source').textContent = url.href;

  const baseRequested = params.get('base');
  let baseUrl = null;
  if (baseRequested) {
    baseUrl = new URL(baseRequested, location.href);
    api.baseSource = baseUrl.href;
    $('base-source').textContent = baseUrl.href;
    $('base-line').hidden = false;
  }

  const [current, base, notices] = await Promise.all([
    loadMap(url, requested),
    baseUrl && loadMap(baseUrl, `the base map ${baseRequested}`, `The base map ${baseRequested}`),
    loadExplained(params),
  ]);
  const errors = [current.error, base?.error].filter(Boolean);
  if (errors.length > 0) {
    showError(errors.join('\n'));
    return;
  }
  showNotices(notices);
  if (base) {
    api.base = base.map;
    api.comparison = compareMaps(base.map, current.map);
    showComparison(api.comparison);
  }
  showMap(current.map);
}

main().catch((err) => showError(`The preview failed: ${err.message}`));
