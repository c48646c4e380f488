// Serves a built page under the window's content-security policy and drives
// it in Debian's Chromium with a fake native bridge. Every scenario collects
// policy violations, page errors and console errors; a clean page has none.
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const UI_DIR = resolve(import.meta.dirname, '..');
export const PAGE_DIR = resolve(process.env.BROVA_PAGE_DIST_DIR ?? join(UI_DIR, 'dist'));
export const GALLERY_DIR = resolve(process.env.BROVA_GALLERY_DIR ?? join(UI_DIR, 'gallery-dist'));
export const SHOTS_DIR = resolve(process.env.BROVA_PAGE_SHOTS ?? '/tmp/brova-page-shots');
const CHROMIUM = process.env.BROVA_CHROMIUM ?? '/usr/bin/chromium';

// The stored policy the program serves (the shell adds script-src with the
// script's hash), so the page is tested under exactly what it lives with.
export const STORED_POLICY =
  "default-src 'self'; img-src 'self' data:; media-src brova-asset://localhost; connect-src brova-asset://localhost";

/** The script a page file loads; the parts it loads later are its own origin's. */
export function scriptFile(dir, entry = 'index.html') {
  const html = readFileSync(join(dir, entry), 'utf8');
  const scripts = [...html.matchAll(/<script[^>]* src="\/(assets\/[^"/]+\.js)"/g)].map((match) => match[1]);
  if (scripts.length !== 1) throw new Error(`expected one script in ${dir}/${entry}, found ${scripts.length}`);
  return join(dir, scripts[0]);
}

export function policyFor(dir, entry = 'index.html') {
  const digest = createHash('sha256').update(readFileSync(scriptFile(dir, entry))).digest('base64');
  return `${STORED_POLICY}; script-src 'self' 'sha256-${digest}'`;
}

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

/** A static server for one folder; `extra` adds pages by path. Any miss answers index.html, as the shell does. */
export async function serve(dir, { entry = 'index.html', extra = {} } = {}) {
  const policy = policyFor(dir, entry);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    let body;
    let file = normalize(join(dir, path));
    if (extra[path] !== undefined) {
      body = extra[path];
      file = path;
    } else if (!file.startsWith(dir + sep) || !existsSync(file) || path.endsWith('/')) {
      file = join(dir, entry);
    }
    body ??= readFileSync(file);
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'Content-Type': type, 'Cache-Control': 'no-store' };
    if (type === 'text/html') headers['Content-Security-Policy'] = policy;
    response.writeHead(200, headers);
    response.end(body);
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((done) => server.close(done)) };
}

export function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    timeout: 120_000,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run',
    ],
  });
}

// Installed before any page script: the native message handler and the
// collector of policy violations. `bridge.answers` maps a command name, or
// "name path" for a command with that `path` argument, to the envelope it
// answers (default {ok: true, value: null}; window.__answers changes it); commands in `bridge.hold` wait
// until the test answers them with window.__answer(index, envelope).
function fakeBridge(bridge) {
  window.__posted = [];
  window.__violations = [];
  window.__held = [];
  const answers = bridge?.answers ?? {};
  const hold = new Set(bridge?.hold ?? []);
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.effectiveDirective} blocked ${e.blockedURI || '(inline)'}`);
  });
  window.__answer = (index, envelope) => window.__held[index].resolve(envelope);
  // A scenario may change what a command answers from now on.
  window.__answers = answers;
  window.webkit = {
    messageHandlers: {
      brova: {
        postMessage(message) {
          const copy = JSON.parse(JSON.stringify(message));
          window.__posted.push(copy);
          if (hold.has(copy.cmd)) {
            return new Promise((resolve) => window.__held.push({ message: copy, resolve }));
          }
          const keyed = typeof copy.args?.path === 'string' ? answers[`${copy.cmd} ${copy.args.path}`] : undefined;
          return Promise.resolve(keyed ?? answers[copy.cmd] ?? { ok: true, value: null });
        },
      },
    },
  };
}

/** A fresh context and page; `problems()` lists everything that went wrong so far. */
export async function openPage(browser, url, { colorScheme = 'dark', reducedMotion = 'no-preference', locale = 'en-US', bridge = {} } = {}) {
  const context = await browser.newContext({
    colorScheme,
    reducedMotion,
    locale,
    viewport: { width: 1080, height: 720 },
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(`console error: ${message.text()}`);
  });
  await page.addInitScript(fakeBridge, bridge);
  await page.goto(url, { waitUntil: 'load' });
  const problems = async () => {
    const violations = await page.evaluate(() => window.__violations).catch(() => []);
    return [...violations.map((v) => `policy violation: ${v}`), ...errors];
  };
  return { context, page, problems };
}

/** A browser and the served page for the scenarios of one file; `open` opens the page in a fresh context. */
export function pageSession() {
  let browser;
  let server;
  before(async () => {
    browser = await launch();
    server = await serve(PAGE_DIR);
  });
  after(async () => {
    await server?.close();
    await browser?.close();
  });
  return { open: (options) => openPage(browser, server.url, options) };
}

export async function shot(page, name) {
  mkdirSync(SHOTS_DIR, { recursive: true });
  const path = join(SHOTS_DIR, `${name}.png`);
  await page.screenshot({ path, fullPage: true, animations: 'disabled' });
  return path;
}

/** Envelopes of the fake bridge, and a one-pixel picture for thumbnails. */
export const ok = (value) => ({ ok: true, value });
export const fail = (error) => ({ ok: false, error });
export const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkaGj4DwAFBgICe1Q8YQAAAABJRU5ErkJggg==';

/** Lets queued violation reports, errors and animation frames arrive before they are read. */
export async function settle(page) {
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 60))));
}

/** Waits until `name` is the page in front, its swap over and shown (a page that was hidden shows at the next animation frame, and takes focus only then). */
export async function pageInFront(page, name) {
  await page.waitForFunction((n) => {
    const front = document.querySelector('section.page.front');
    return front?.dataset.page === n && !document.querySelector('.pages.swap') && getComputedStyle(front).visibility === 'visible';
  }, name);
}
