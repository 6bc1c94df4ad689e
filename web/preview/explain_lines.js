// huemark-explain's JSON Lines, as the preview reads them: one object per surface, with its
// way to the colour and, for a textured surface, the counts the colour came from and the name
// of the PNG of its pixels (--png DIR, relative to DIR).
//
// A file can hold a line for every surface of a large archive, and the page shows one or two
// at a time, so lines are only indexed by id when the file arrives and parsed when shown.

// huemark-explain writes "id" first; a line written otherwise is parsed to find it.
const LEADING_ID = /^\s*\{\s*"id"\s*:\s*"(0x[0-9A-F]{8})"/;

// Returns { lines, unreadable }: the text of each line by surface id, and how many non-empty
// lines are not a JSON object with an id.
export function indexExplainLines(text) {
  const lines = new Map();
  let unreadable = 0;
  for (let start = 0; start < text.length;) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = text.length;
    const line = text.slice(start, end);
    start = end + 1;
    const leading = LEADING_ID.exec(line);
    if (leading) {
      lines.set(leading[1], line);
      continue;
    }
    if (line.trim() === '') continue;
    const id = parseExplainLine(line)?.id;
    if (typeof id === 'string') lines.set(id, line);
    else unreadable++;
  }
  return { lines, unreadable };
}

// The object of one line, or null when it is not a JSON object.
export function parseExplainLine(line) {
  try {
    const value = JSON.parse(line);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}

const isCount = (value) => Number.isInteger(value) && value >= 0;
const isRgb = (value) => Array.isArray(value) && value.length === 3
  && value.every((c) => Number.isInteger(c) && c >= 0 && c <= 255);

// A part of a whole as a percentage with one decimal, rounded down: "100.0%" only when the
// part is all of it, and a cell a hair smaller than another never looks as large.
export function percentText(part, whole) {
  return `${(Math.floor((part * 1000) / whole) / 10).toFixed(1)}%`;
}

// How dominant the dominant colour is, from the counts the colour came from; null when the
// line has none (a solid surface, a failure, or an older huemark-explain).
//   share:    the winning cell's part of the counted pixels, e.g. "62.5%"; null when no pixel
//             was counted, and the colour is the stand-in grey
//   runnerUp: { rgb, pixels, share } of the second fullest cell, or null when there is none
export function evidenceOf(line) {
  if (!isCount(line.pixels) || !isCount(line.counted) || !isCount(line.cell)) return null;
  const { pixels, counted, cell } = line;
  const share = counted > 0 ? percentText(cell, counted) : null;
  const runnerUp = isRgb(line.runner_up) && isCount(line.runner_up_cell) && counted > 0
    ? { rgb: line.runner_up, pixels: line.runner_up_cell, share: percentText(line.runner_up_cell, counted) }
    : null;
  return { pixels, counted, cell, share, runnerUp };
}

// The address of the line's PNG, or null when the line names none or no textures directory
// was given. A directory's address must end in "/" for names to resolve inside it.
export function textureUrl(line, texturesUrl) {
  if (!texturesUrl || typeof line.png !== 'string' || line.png === '') return null;
  const dir = texturesUrl.endsWith('/') ? texturesUrl : `${texturesUrl}/`;
  return new URL(line.png, dir).href;
}

// The largest whole factor that keeps a width x height image inside a box of `box` pixels a
// side, and at least 1: whole factors keep every texel the same size on screen.
export function wholeScale(width, height, box) {
  return Math.max(1, Math.floor(box / Math.max(width, height, 1)));
}

const PALETTE_SOURCES = { surface: "the surface's own", texture: "the texture's default" };
const OUTCOMES = {
  solid: "solid: the surface's own colour",
  textured: 'textured: the dominant colour of its texture',
  error: 'failed',
  missing: 'not in the archive',
  not_a_surface: 'not a surface',
};

// The line as label and text pairs, in the order a person reads the way to the colour. Fields
// this page does not know stay in the JSON line shown beside them.
export function explainRows(line) {
  const rows = [];
  const add = (label, text) => rows.push([label, text]);
  if (typeof line.outcome === 'string') add('Outcome', OUTCOMES[line.outcome] ?? line.outcome);
  if (typeof line.surface_texture === 'string') add('SurfaceTexture', line.surface_texture);
  if (typeof line.texture === 'string') add('Texture', line.texture);
  if (typeof line.format === 'string') {
    const size = isCount(line.width) && isCount(line.height) ? `, ${line.width}×${line.height}` : '';
    add('Format', `${line.format}${size}`);
  }
  if (typeof line.palette === 'string') {
    const source = PALETTE_SOURCES[line.palette_source];
    add('Palette', source ? `${line.palette} (${source})` : line.palette);
  }
  if (isCount(line.pixels) && isCount(line.counted)) {
    add('Pixels', `${line.pixels}, ${line.counted} of them at least half opaque`);
  }
  if (typeof line.step === 'string') add('Step', line.step);
  if (typeof line.error === 'string') add('Error', line.error);
  return rows;
}
