// The root view in Chromium under the window's policy, against a scripted
// bridge: boot, opening races, drops under display scaling, Escape and
// Alt+Left, and the jobs panel in each task state. Any policy violation,
// page error or console error fails a scenario.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PNG, fail, ok, pageSession, settle, shot } from './harness.mjs';

const session = pageSession();


const video = { index: 0, kind: 'video', codec: 'h264', profile: null, bit_rate: null, language: null, title: null, is_default: true, is_cover: false,
  video: { width: 1280, height: 720, fps: 30, variable_fps: false, frames: null, time_base: null, pix_fmt: 'yuv420p', rotation: 0, hdr: false,
    color_transfer: null, color_primaries: null, color_space: null, sample_aspect_ratio: null, level: null, field_order: null, color_range: null },
  audio: null };
const opened = (seconds, bytes) => ok({
  info: { container: 'mov,mp4,m4a,3gp,3g2,mj2', duration_s: seconds, start_time_s: 0, size_bytes: bytes, bit_rate: null, streams: [video] },
  tasks: ['trim', 'compress', 'convert', 'extract_audio', 'mute', 'join', 'rotate'],
  plays_directly: false,
});
const clipsSettings = { enabled: true, source: 'monitor', monitor_idx: 0, duration_s: 30, quality: '1080p', fps: 30, cursor: true, mic: false,
  mic_device: '', mic_volume: 100, hotkey: 'Alt+F10', folder: '/home/u/Videos/Brova', sound: true, overlay: true, start_with_windows: false };

function answers(extra = {}) {
  return {
    settings_get: ok({ encoder: null, language: 'system', discord_tier: 'free', report: { log: true, id: '' }, clips: clipsSettings }),
    settings_notices: ok([]),
    available_encoders: ok(['open_h264']),
    queue_list: ok([]),
    tasks_list: ok([]),
    clips_status: ok({ enabled: true, recording: true, paused: false, source: 'monitor', target: null, buffer_seconds: 30, buffer_mb: 12, hdr: false, error: null }),
    clips_settings_get: ok(clipsSettings),
    clips_list: ok([]),
    take_open_request: ok(null),
    ui_scale: ok({ scale: 1.5, zoom: 1.25 }),
    playback_prepare: ok({ source: '/v/a.mp4', state: 'preparing', progress: 0.4, file: null }),
    preview_frame: ok(PNG),
    thumbnail: ok(PNG),
    compress_presets: ok([{ id: 'discord', label: 'Discord', size_bytes: 20000000, discord: 'free' }]),
    'media_open /v/a.mp4': opened(60, 30_000_000),
    'media_open /v/b.mp4': opened(12, 5_000_000),
    'media_open /v/folder': fail('error.not_file'),
    // The choose view analyses each dropped file.
    analyze: ok(opened(12, 5_000_000).value.info),
    ...extra,
  };
}

async function start(options = {}) {
  const opened = await session.open({ ...options, bridge: { answers: answers(options.answers), hold: options.hold } });
  await opened.page.waitForFunction(() => window.__posted.some((m) => m.cmd === '__page_ready'));
  return opened;
}

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__brovaEvent(n, p), [name, payload]);
const frontPage = (page) => page.evaluate(() => document.querySelector('section.page.front')?.dataset.page ?? null);
const topView = (page) => page.evaluate(() => document.querySelector('[data-view]')?.dataset.view ?? null);

async function finish(opened) {
  await settle(opened.page);
  assert.deepEqual(await opened.problems(), []);
  await opened.context.close();
}

async function openByDrop(page, path) {
  await emit(page, 'brova://drag-drop', { paths: [path], position: { x: 5, y: 5 } });
  await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
}

describe('page shell', () => {
  it('boots to the home view and starts every store', async () => {
    const opened = await start();
    const { page } = opened;
    await page.waitForSelector('[data-view="home"]');
    await page.waitForSelector('.badge.recording');
    const posted = await page.evaluate(() => window.__posted.map((m) => m.cmd));
    for (const cmd of ['settings_get', 'queue_list', 'tasks_list', 'clips_status', 'clips_settings_get', 'take_open_request', 'available_encoders']) {
      assert.ok(posted.includes(cmd), `${cmd} in ${posted}`);
    }
    assert.equal(posted.filter((cmd) => cmd === 'settings_set').length, 0, 'nothing is saved at start');
    assert.equal(await page.locator('aside.jobs').count(), 0, 'no tasks, no jobs panel');
    await shot(page, 'shell-home');
    await finish(opened);
  });

  it('applies only the newest open: the later request wins even when the older answers last', async () => {
    const opened = await start({ hold: ['media_open'] });
    const { page } = opened;
    await emit(page, 'brova://drag-drop', { paths: ['/v/a.mp4'], position: { x: 5, y: 5 } });
    await emit(page, 'brova://drag-drop', { paths: ['/v/b.mp4'], position: { x: 5, y: 5 } });
    await page.waitForFunction(() => window.__held.length === 2);
    assert.match(await page.textContent('.notice.busy'), /b\.mp4/);
    const a = await page.evaluate(() => window.__held.findIndex((h) => h.message.args.path === '/v/a.mp4'));
    const b = 1 - a;
    const answersFor = answers();
    await page.evaluate(([i, env]) => window.__answer(i, env), [b, answersFor['media_open /v/b.mp4']]);
    await page.waitForSelector('.file-page .name');
    assert.equal(await page.textContent('.file-page .name'), 'b.mp4');
    assert.equal(await page.locator('.notice.busy').count(), 0, 'the opening notice goes with the newest answer');
    await page.evaluate(([i, env]) => window.__answer(i, env), [a, answersFor['media_open /v/a.mp4']]);
    await settle(page);
    assert.equal(await page.textContent('.file-page .name'), 'b.mp4', 'the older answer changes nothing');
    await finish(opened);
  });

  it('shows a refused open as a notice titled with the name', async () => {
    const opened = await start();
    const { page } = opened;
    await emit(page, 'brova://drag-drop', { paths: ['/v/folder'], position: { x: 5, y: 5 } });
    await page.waitForSelector('.notice.error');
    assert.match(await page.textContent('.notice.error'), /folder.*not a file|folder/i);
    assert.equal(await topView(page), 'home');
    await finish(opened);
  });

  it('finds the task tile under the pointer at 150 % scaling and sends drops only to the page in front', async () => {
    const opened = await start();
    const { page } = opened;
    await openByDrop(page, '/v/a.mp4');
    // Physical pixels of the tile's centre, measured when the event is sent.
    const overTile = (name, payload) => page.evaluate(([n, p]) => {
      const box = document.querySelector('[data-drop-task="compress"]').getBoundingClientRect();
      const position = { x: (box.x + box.width / 2) * 1.5 * 1.25, y: (box.y + box.height / 2) * 1.5 * 1.25 };
      window.__brovaEvent(n, { ...p, position });
    }, [name, payload]);
    await page.locator('[data-drop-task="compress"]').scrollIntoViewIfNeeded();
    await overTile('brova://drag-enter', { paths: ['/v/b.mp4'] });
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'ui_scale'));
    await settle(page);
    await overTile('brova://drag-over', {});
    await page.waitForFunction(() => document.querySelector('.drop-label')?.textContent === 'Compress b.mp4');
    assert.equal(await page.locator('.drop-overlay.low').count(), 1, 'one file over the file page: the card sits low');
    await shot(page, 'shell-drop-scaled');
    await overTile('brova://drag-drop', { paths: ['/v/b.mp4'] });
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'compress');
    assert.equal(await page.locator('.drop-overlay').count(), 0);

    // Three files over the file page: the choose view.
    await page.keyboard.press('Escape');
    await page.click('.resume .link');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
    await emit(page, 'brova://drag-enter', { paths: ['/v/1.mp4', '/v/2.mp4', '/v/3.mp4'], position: { x: 1, y: 1 } });
    assert.equal(await page.textContent('.drop-label'), '3 files');
    await emit(page, 'brova://drag-drop', { paths: ['/v/1.mp4', '/v/2.mp4', '/v/3.mp4'], position: { x: 1, y: 1 } });
    await page.waitForSelector('[data-view="choose"]');
    await page.keyboard.press('Escape');

    // The join page takes drops while in front; kept behind another page, it does not.
    await page.click('[data-drop-task="join"]');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'join');
    await emit(page, 'brova://drag-enter', { paths: ['/v/c.mp4'], position: { x: 1, y: 1 } });
    assert.equal(await page.textContent('.drop-label'), 'Drop to add them to the list');
    await emit(page, 'brova://drag-drop', { paths: ['/v/c.mp4'], position: { x: 1, y: 1 } });
    await page.waitForFunction(() => document.querySelector('[data-page="join"] .join')?.textContent.includes('c.mp4'));
    await page.click('section.page.front nav.side-menu .item:has-text("Trim")');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'trim');
    await page.waitForFunction(() => !document.querySelector('.pages.swap'));
    await emit(page, 'brova://drag-enter', { paths: ['/v/a.mp4'], position: { x: 1, y: 1 } });
    assert.equal(await page.textContent('.drop-label'), 'Trim a.mp4');
    await emit(page, 'brova://drag-drop', { paths: ['/v/a.mp4'], position: { x: 1, y: 1 } });
    await page.waitForFunction(() => document.querySelector('.file-page .name')?.textContent === 'a.mp4');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'trim');
    assert.equal(await page.locator('[data-page="join"]').count(), 0, 'another file rebuilds every page');
    await finish(opened);
  });

  it('goes back with Escape and Alt+Left', async () => {
    const opened = await start();
    const { page } = opened;
    await openByDrop(page, '/v/a.mp4');
    await page.click('[data-drop-task="trim"]');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'trim');
    assert.equal(await page.locator('section.page.peek[data-page="file"]').count(), 1, 'the file page peeks');
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-view="home"] .resume');
    await page.click('.resume .link');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');

    // The help popover takes the first Escape.
    await page.click('.help-button');
    await page.waitForSelector('.help');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.help').count(), 0);
    assert.equal(await frontPage(page), 'file');

    // Settings: Escape leaves at once; the settings button plays the leave animation.
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('[data-view="settings"]');
    assert.equal(await page.locator('.pages.hidden').count(), 1);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('[data-view="settings"]'));
    assert.equal(await frontPage(page), 'file');
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('[data-view="settings"]');
    // The leave lasts one short animation: a loaded machine can end it between two looks, so it is recorded as it happens.
    await page.evaluate(() => {
      const seen = () => !!document.querySelector('[data-view="settings"].leaving');
      window.__leftAnimated = seen();
      new MutationObserver((_, observer) => {
        if (!seen()) return;
        window.__leftAnimated = true;
        observer.disconnect();
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
    });
    await page.click('button[aria-label="Settings"]');
    await page.waitForFunction(() => !document.querySelector('[data-view="settings"]'));
    assert.equal(await page.evaluate(() => window.__leftAnimated), true, 'the settings view played its leave animation');
    assert.equal(await frontPage(page), 'file');

    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForSelector('[data-view="home"]');
    await page.keyboard.press('Alt+ArrowLeft');
    assert.equal(await topView(page), 'home', 'home stays home');
    await page.click('.badge');
    await page.waitForSelector('[data-view="clips"]');
    await page.keyboard.press('Alt+ArrowLeft');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
    await finish(opened);
  });
});

const task = (id, state, fields = {}) => ({
  id, kind: 'compress', input: `/v/in${id}.mp4`, output: `/v/out${id}.mp4`, state, job: id * 10, recodes_video: true, retrying: false,
  error: null, warning: null, output_bytes: null, target_bytes: null, via: null, encoder: null, stalled: false, ...fields,
});
const job = (id, state, fields = {}) => ({ id, state, output: '', progress: null, eta_s: null, error: null, stalled: false, recodes_video: true, ...fields });

describe('jobs panel', () => {
  for (const scheme of ['dark', 'light']) {
    it(`shows pending, running, stalled, done, failed and cancelled rows (${scheme})`, async () => {
      const opened = await start({ colorScheme: scheme });
      const { page } = opened;
      await page.waitForSelector('[data-view="home"]');
      const events = [
        ['queue://update', job(10, 'pending')],
        ['task://update', task(1, 'active')],
        ['queue://update', job(20, 'running', { progress: 0.42, eta_s: 95 })],
        ['task://update', task(2, 'active')],
        ['queue://update', job(30, 'running', { progress: 0.1, eta_s: 300, stalled: true })],
        ['task://update', task(3, 'active')],
        ['task://update', task(4, 'done', { kind: 'compress', output_bytes: 26_400_000, target_bytes: 20_000_000, warning: 'task.compress.warning.over_target' })],
        ['task://update', task(5, 'failed', { error: 'queue.error.disk_full' })],
        ['task://update', task(6, 'cancelled', { output: '/v/out6.M4A' })],
      ];
      for (const [name, payload] of events) await emit(page, name, payload);
      await page.waitForSelector('aside.jobs .row[data-task="6"]');
      const rows = await page.$$eval('aside.jobs .row', (list) => list.map((row) => [row.dataset.task, row.className.split(' ').find((c) => ['active', 'done', 'failed', 'cancelled'].includes(c))]));
      assert.deepEqual(rows, [['6', 'cancelled'], ['5', 'failed'], ['4', 'done'], ['3', 'active'], ['2', 'active'], ['1', 'active']]);
      const row = (id) => page.locator(`.row[data-task="${id}"]`);
      assert.equal(await row(1).locator('[role="progressbar"]').count(), 0);
      assert.match(await row(1).textContent(), /Waiting/);
      assert.equal(await row(2).locator('[role="progressbar"]').getAttribute('aria-valuenow'), '42');
      assert.match(await row(2).textContent(), /42\s*%.*1:35 left/);
      assert.match(await row(3).textContent(), /seems stuck/);
      assert.match(await row(4).textContent(), /Done · 26\.4 MB/);
      assert.match(await row(5).textContent(), /disk is full/);
      assert.match(await row(6).textContent(), /Cancelled/);
      assert.equal(await page.locator('.jobs .count').first().textContent(), '3 running');
      assert.equal(await page.locator('.jobs .count.failed').textContent(), '1 failed');

      // A late "active" record does not take a done task back.
      await emit(page, 'task://update', task(4, 'active'));
      await settle(page);
      assert.match(await row(4).textContent(), /Done/);
      await shot(page, `jobs-panel-${scheme}`);

      // Collapsed, a new failure opens the panel; clearing hides what finished.
      await page.click('.jobs .toggle');
      assert.equal(await page.locator('.jobs .list').count(), 0);
      await emit(page, 'task://update', task(3, 'failed'));
      await page.waitForSelector('.jobs .list');
      assert.match(await row(3).textContent(), /Something went wrong/);
      await page.click('.jobs .link');
      const left = await page.$$eval('aside.jobs .row', (list) => list.map((r) => r.dataset.task));
      assert.deepEqual(left, ['2', '1']);
      assert.equal(await page.locator('.jobs .link').count(), 0);

      // A task's own bar covers all its jobs: between two of them (the next
      // one still waiting) it stays where it was instead of "Waiting".
      await emit(page, 'queue://update', job(70, 'pending'));
      await emit(page, 'task://update', task(7, 'active', { progress: 0.6, eta_s: 40 }));
      await page.waitForSelector('.row[data-task="7"] [role="progressbar"]');
      assert.equal(await row(7).locator('[role="progressbar"]').getAttribute('aria-valuenow'), '60');
      assert.match(await row(7).textContent(), /60\s*%.*0:40 left/);
      await finish(opened);
    });
  }
});
