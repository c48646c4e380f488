import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { GALLERY_DIR, PAGE_DIR, launch, openPage, scriptFile, serve, settle, shot } from './harness.mjs';

let browser;
before(async () => {
  browser = await launch();
});
after(async () => {
  await browser?.close();
});

async function assertClean(opened) {
  await settle(opened.page);
  assert.deepEqual(await opened.problems(), []);
}

const rgb = (hex) => {
  const n = hex.replace('#', '');
  return `rgb(${parseInt(n.slice(0, 2), 16)}, ${parseInt(n.slice(2, 4), 16)}, ${parseInt(n.slice(4, 6), 16)})`;
};

describe('the built page', () => {
  let server;
  before(async () => {
    server = await serve(PAGE_DIR);
  });
  after(() => server.close());

  it('is one page file, one entry script and one style sheet, with nothing inline', () => {
    assert.deepEqual(readdirSync(PAGE_DIR).sort(), ['assets', 'index.html']);
    const assets = readdirSync(join(PAGE_DIR, 'assets')).sort();
    const sheets = assets.filter((a) => a.endsWith('.css'));
    assert.equal(sheets.length, 1);
    assert.match(sheets[0], /^index-[A-Za-z0-9_-]{8}\.css$/);
    assert.deepEqual(assets.filter((a) => !/\.(css|js)$/.test(a)), []);
    const html = readFileSync(join(PAGE_DIR, 'index.html'), 'utf8');
    assert.doesNotMatch(html, /<style|style=|<script(?![^>]*\bsrc=)/);
    assert.match(html, /<script type="module" crossorigin src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"><\/script>/);
    assert.match(html, /<link rel="stylesheet" crossorigin href="\/assets\/index-[^"]+\.css">/);
    assert.match(html, /<div id="app"><\/div>/);
    // The entry holds the home view; the other views and every task page come later, from the page's own folder.
    const entry = readFileSync(scriptFile(PAGE_DIR), 'utf8');
    const later = [...entry.matchAll(/\bimport\(`\.\/([^`]+)`\)/g)].map((match) => match[1]);
    for (const part of ['ClipsView', 'SettingsView', 'TaskPage']) {
      assert.ok(later.some((name) => name.startsWith(`${part}-`)), `${part} loads when first shown`);
    }
    for (const name of later) assert.ok(assets.includes(name), name);
  });

  it('starts under the policy and tells the host it is ready, once', async () => {
    const opened = await openPage(browser, server.url);
    const { page } = opened;
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === '__page_ready'));
    assert.equal(await page.textContent('.bar .product'), 'Brova');
    const posted = await page.evaluate(() => window.__posted.map((m) => m.cmd));
    assert.equal(posted.filter((cmd) => cmd === '__page_ready').length, 1);
    assert.equal(await page.getAttribute('html', 'lang'), 'en');
    assert.equal(await page.title(), 'Brova');
    await assertClean(opened);
    await opened.context.close();
  });

  it('speaks Spanish in a Spanish browser, and serves any path with the page', async () => {
    const opened = await openPage(browser, `${server.url}clips`, { locale: 'es-ES' });
    await opened.page.waitForFunction(() => document.documentElement.lang === 'es');
    await assertClean(opened);
    await opened.context.close();
  });

  it('catches a policy violation (negative control)', async () => {
    const bad = await serve(PAGE_DIR, {
      extra: { '/bad.html': '<!doctype html><p style="color:red">inline</p><script>window.ran = 1</script>' },
    });
    const opened = await openPage(browser, `${bad.url}bad.html`);
    await opened.page.waitForFunction(() => window.__violations.length >= 2);
    const problems = await opened.problems();
    assert.ok(problems.some((p) => /policy violation: style-src/.test(p)), problems.join('\n'));
    assert.ok(problems.some((p) => /policy violation: script-src/.test(p)), problems.join('\n'));
    assert.equal(await opened.page.evaluate(() => window.ran), undefined);
    await opened.context.close();
    await bad.close();
  });
});

describe('controls and icons', () => {
  let server;
  before(async () => {
    server = await serve(GALLERY_DIR, { entry: 'gallery.html' });
  });
  after(() => server.close());

  async function gallery(options) {
    const opened = await openPage(browser, server.url, options);
    await opened.page.waitForSelector('[data-testid="icons"] svg');
    return opened;
  }

  const style = (page, selector, property) =>
    page.$eval(selector, (el, p) => getComputedStyle(el).getPropertyValue(p), property);

  for (const [scheme, colours] of [
    ['dark', { bg: '#0c0d10', primary: '#6c56f5', text: '#ecedef', danger: '#ff6b6b' }],
    ['light', { bg: '#f6f6f8', primary: '#5b45f0', text: '#16181d', danger: '#c62b2b' }],
  ]) {
    it(`draws the ${scheme} theme`, async () => {
      const opened = await gallery({ colorScheme: scheme });
      const { page } = opened;
      assert.equal(await style(page, 'body', 'background-color'), rgb(colours.bg));
      assert.equal(await style(page, 'body', 'color'), rgb(colours.text));
      assert.equal(await style(page, '[data-testid="primary"]', 'background-color'), rgb(colours.primary));
      // Icons take the colour of their place, at the asked size.
      const onPrimary = await page.$eval('[data-testid="icon-on-primary"] svg', (svg) => {
        const box = svg.getBoundingClientRect();
        return { w: box.width, h: box.height, color: getComputedStyle(svg).color };
      });
      assert.deepEqual(onPrimary, { w: 26, h: 26, color: 'rgb(255, 255, 255)' });
      assert.equal(await style(page, '[data-testid="icon-in-error"] svg', 'color'), rgb(colours.danger));
      // A missing icon leaves an empty square of its size.
      const missing = await page.$eval('[data-testid="missing"] svg', (svg) => [svg.getBoundingClientRect().width, svg.childElementCount]);
      assert.deepEqual(missing, [26, 0]);
      // Every icon of the set draws something.
      const empty = await page.$$eval('[data-testid="icons"] .icon-cell[title] svg', (svgs) =>
        svgs.filter((svg) => svg.getBBox().width === 0 && svg.getBBox().height === 0).length);
      assert.equal(empty, 0);
      assert.equal(await page.$$eval('[data-testid="icons"] .icon-cell[title]', (c) => c.length), 46);
      await shot(page, `controls-${scheme}`);
      await assertClean(opened);
      await opened.context.close();
    });
  }

  it('a disabled button stays put under the pointer', async () => {
    const opened = await gallery();
    const { page } = opened;
    const before = await style(page, '[data-testid="disabled"]', 'background-color');
    await page.hover('[data-testid="disabled"]', { force: true });
    assert.equal(await style(page, '[data-testid="disabled"]', 'background-color'), before);
    assert.equal(await style(page, '[data-testid="disabled"]', 'opacity'), '0.45');
    assert.equal(await style(page, '[data-testid="disabled"]', 'cursor'), 'default');
    await assertClean(opened);
    await opened.context.close();
  });

  it('shows the focus ring from the keyboard, not from a click', async () => {
    const opened = await gallery();
    const { page } = opened;
    await page.click('[data-testid="primary"]');
    assert.equal(await style(page, '[data-testid="primary"]', 'outline-style'), 'none');
    const ringOf = () => page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [s.outlineStyle, s.outlineWidth, s.outlineOffset, s.outlineColor];
    });
    const ring = ['solid', '2px', '2px', rgb('#8b7cff')];
    // Tab along the controls: a button, a field and the switch each show the ring.
    const seen = new Set();
    for (let i = 0; i < 20 && seen.size < 3; i += 1) {
      await page.keyboard.press('Tab');
      const kind = await page.evaluate(() => {
        const el = document.activeElement;
        if (el.classList.contains('switch')) return 'switch';
        return el.tagName === 'INPUT' ? 'field' : el.tagName === 'BUTTON' ? 'button' : 'other';
      });
      if (kind === 'other' || seen.has(kind)) continue;
      seen.add(kind);
      assert.deepEqual(await ringOf(), ring, kind);
    }
    assert.deepEqual([...seen].sort(), ['button', 'field', 'switch']);
    await assertClean(opened);
    await opened.context.close();
  });

  it('stops turning and entering with reduced motion', async () => {
    const opened = await gallery({ reducedMotion: 'reduce' });
    const { page } = opened;
    const spin = await page.$eval('[data-testid="spinner"]', (el) => {
      const s = getComputedStyle(el);
      return [s.animationDuration, s.animationIterationCount];
    });
    assert.deepEqual(spin, ['1e-05s', '1']);
    const entrance = await page.$eval('.notice.enter', (el) => getComputedStyle(el).animationDuration);
    assert.equal(entrance, '1e-05s');
    await assertClean(opened);
    await opened.context.close();
  });

  it('steps the segmented choice with the arrow keys', async () => {
    const opened = await gallery();
    const { page } = opened;
    const group = page.locator('[role="radiogroup"][aria-label="Modo"]');
    await group.locator('[aria-checked="true"]').focus();
    await page.keyboard.press('ArrowLeft');
    const checked = async () => (await group.locator('[aria-checked="true"]').textContent()).trim();
    assert.equal(await checked(), 'Añadir');
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Añadir');
    await page.keyboard.press('ArrowRight');
    assert.equal(await checked(), 'Silenciar');
    await assertClean(opened);
    await opened.context.close();
  });
});

describe('side menu', () => {
  let server;
  before(async () => {
    server = await serve(GALLERY_DIR, { entry: 'gallery.html' });
  });
  after(() => server.close());

  for (const scheme of ['dark', 'light']) {
    it(`folds, stays folded after a restart and unfolds (${scheme})`, async () => {
      const opened = await openPage(browser, server.url, { colorScheme: scheme });
      const { page } = opened;
      const nav = page.locator('nav.side-menu');
      await nav.waitFor();
      assert.equal((await nav.boundingBox()).width, 220);
      assert.equal((await nav.locator('[aria-current="page"]').textContent()).trim(), 'Recortar');
      await shot(page, `side-menu-expanded-${scheme}`);

      await nav.locator('.fold').click();
      assert.equal(await nav.locator('.fold').getAttribute('aria-expanded'), 'false');
      assert.ok((await nav.boundingBox()).width < 100);
      assert.equal(await page.evaluate(() => localStorage.getItem('brova.menu.collapsed')), '1');
      await nav.locator('.item').nth(1).click();
      assert.equal(await nav.locator('[aria-current="page"]').getAttribute('aria-label'), 'Comprimir');

      await page.reload();
      await nav.waitFor();
      assert.equal(await nav.locator('.fold').getAttribute('aria-expanded'), 'false');
      await shot(page, `side-menu-collapsed-${scheme}`);

      await nav.locator('.fold').click();
      assert.equal((await nav.boundingBox()).width, 220);
      await assertClean(opened);
      await opened.context.close();
    });
  }
});
