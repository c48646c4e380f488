// The trim page in Chromium under the window's policy, against a scripted
// bridge: its look in both themes and languages, edge drags (a start edge
// dragged earlier too), the keys, split, delete and restore, silences and
// moving a piece of sound. Any policy violation, page error or console error
// fails a scenario.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { fail, ok, pageSession, settle, shot } from './harness.mjs';

const session = pageSession();

const PATH = '/v/clip.mp4';
const DURATION = 60;

// A frame picture: a small gradient as an SVG data URL.
const FRAME = `data:image/svg+xml,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="9"><defs><linearGradient id="g"><stop offset="0" stop-color="#2a6f97"/>'
  + '<stop offset="1" stop-color="#c9a227"/></linearGradient></defs><rect width="16" height="9" fill="url(#g)"/></svg>')}`;

const video = { index: 0, kind: 'video', codec: 'h264', profile: null, bit_rate: null, language: null, title: null, is_default: true, is_cover: false,
  video: { width: 1280, height: 720, fps: 25, variable_fps: false, frames: null, time_base: null, pix_fmt: 'yuv420p', rotation: 0, hdr: false,
    color_transfer: null, color_primaries: null, color_space: null, sample_aspect_ratio: null, level: null, field_order: null, color_range: null },
  audio: null };
const sound = { index: 1, kind: 'audio', codec: 'aac', profile: null, bit_rate: null, language: null, title: null, is_default: true, is_cover: false,
  video: null, audio: { channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: 'fltp' } };
const peaks = Array.from({ length: 600 }, (_, i) => 0.15 + 0.8 * Math.abs(Math.sin(i / 9)) * (i % 97 < 12 ? 0.05 : 1));

function answers(language, extra = {}) {
  return {
    settings_get: ok({ encoder: null, language, discord_tier: 'free', report: { log: true, id: '' }, clips: null }),
    settings_notices: ok([]),
    available_encoders: ok(['open_h264']),
    queue_list: ok([]),
    tasks_list: ok([]),
    clips_status: ok({ enabled: false, recording: false, paused: false, source: 'game', target: null, buffer_seconds: 30, buffer_mb: 0, hdr: false, error: null }),
    clips_list: ok([]),
    take_open_request: ok(PATH),
    playback_prepare: ok({ source: PATH, state: 'preparing', progress: 0.4, file: null }),
    compress_presets: ok([{ id: 'discord', label: 'Discord', size_bytes: 10_000_000, discord: 'free' }]),
    [`media_open ${PATH}`]: ok({
      info: { container: 'mov,mp4,m4a,3gp,3g2,mj2', duration_s: DURATION, start_time_s: 0, size_bytes: 36_000_000, bit_rate: 4_800_000, streams: [video, sound] },
      tasks: ['trim', 'compress', 'convert', 'extract_audio', 'mute', 'replace_audio', 'add_music', 'join', 'rotate'],
      plays_directly: false,
    }),
    waveform: ok({ duration_s: DURATION, peaks }),
    thumbnail: ok(FRAME),
    trim_fit: ok({ good_s: 20, acceptable_s: 40, copy_s: 18, size_bytes: 10_000_000, discord: true }),
    silence_scan: ok([{ start: 10, end: 14 }, { start: 30, end: 31 }]),
    task_prepare: ok({ output: '/v/clip-trimmed.mp4', recodes_video: false }),
    // No sound rendition here: the preview stays silent, as after any failure.
    playback_audio: { ok: false, error: 'queue.error.generic' },
    ...extra,
  };
}

async function openTrim({ colorScheme = 'dark', language = 'en', extra = {} } = {}) {
  const locale = language === 'es' ? 'es-ES' : 'en-US';
  const opened = await session.open({ colorScheme, locale, bridge: { answers: answers(language, extra) } });
  const { page } = opened;
  // Tall enough for the player, the tools, the silence panel and every row of the timeline.
  await page.setViewportSize({ width: 1080, height: 1000 });
  await page.waitForSelector('section.page.front .trim .montage');
  await page.waitForFunction(() => document.documentElement.lang === (navigator.language.startsWith('es') ? 'es' : 'en'));
  return opened;
}

async function finish(opened) {
  await settle(opened.page);
  assert.deepEqual(await opened.problems(), []);
  await opened.context.close();
}

const posted = (page, cmd) => page.evaluate((name) => window.__posted.filter((m) => m.cmd === name).map((m) => m.args), cmd);
const lastRequest = async (page) => {
  const calls = await posted(page, 'task_prepare');
  return calls.at(-1)?.request ?? null;
};
const pieceTitles = (page) => page.$$eval('.trim .track .piece', (list) => list.map((p) => p.getAttribute('title')));

/** The client point of timeline time t on a row, for a timeline of `total` seconds. */
async function pointAt(page, t, total = DURATION, row = '.trim .track') {
  const box = await page.locator(row).boundingBox();
  return { x: box.x + (t / total) * box.width, y: box.y + box.height / 2 };
}

async function clickAt(page, t, total = DURATION, row = '.trim .track') {
  const point = await pointAt(page, t, total, row);
  await page.mouse.click(point.x, point.y);
}

async function drag(page, from, to, steps = 8) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
}

const handleValue = async (page, which) => Number(await page.getAttribute(`.trim .handle.${which}`, 'aria-valuenow'));
const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

describe('trim page', () => {
  for (const [scheme, language] of [['dark', 'en'], ['light', 'es'], ['dark', 'es'], ['light', 'en']]) {
    it(`draws the pieces, frames, sound and fit in the ${scheme} theme, ${language}`, async () => {
      const opened = await openTrim({ colorScheme: scheme, language });
      const { page } = opened;
      await page.waitForFunction(() => document.querySelectorAll('.trim .track .cell img').length >= 6);
      await page.waitForSelector('.trim .lane.orig svg path');
      await page.waitForSelector('.trim .fit .good');
      // The bar's colours are told under the timeline, in the page's language.
      const legend = (await page.textContent('.trim .fit-legend')).replace(/\s+/g, ' ').trim();
      assert.equal(legend, language === 'es'
        ? 'Verde: cabe en Discord (10 MB) con buena calidad Rayas: cabe en Discord (10 MB) con algo menos de calidad'
        : 'Green: fits Discord (10 MB) in good quality Stripes: fits Discord (10 MB) with a little loss of quality');
      // Cuts at 20 s and 26 s, the middle piece deleted: two pieces with a 6 s gap to restore.
      await clickAt(page, 20);
      await page.keyboard.press('s');
      await clickAt(page, 26);
      await page.keyboard.press('s');
      assert.equal((await pieceTitles(page)).length, 3);
      await clickAt(page, 23);
      await page.keyboard.press('Delete');
      await page.waitForFunction(() => document.querySelectorAll('.trim .track .piece').length === 2);
      await page.waitForSelector('.trim .restore');
      assert.match(await page.textContent('.trim .summary'), language === 'es' ? /0:54,0 .* 1:00,0/ : /0:54\.0 of 1:00\.0/);
      assert.match(await page.textContent('.trim .summary'), language === 'es' ? /2 partes|2 piezas|2 trozos|2/ : /2 pieces · 1 join/);
      await page.click('.trim button.silences');
      await page.waitForSelector('.trim .track .shade');
      await clickAt(page, 40, 54);
      await page.waitForSelector('.trim .handle.start');
      await settle(page);
      await shot(page, `trim-${scheme}-${language}`);
      await finish(opened);
    });
  }

  it('drags the end earlier, a start edge earlier again, and makes each drag one undo step', async () => {
    const opened = await openTrim();
    const { page } = opened;
    const track = await page.locator('.trim .track').boundingBox();
    // The end handle from the right end to the middle: the piece ends near 30 s.
    const endFrom = centre(await page.locator('.trim .handle.end').boundingBox());
    await drag(page, endFrom, { x: track.x + track.width / 2, y: endFrom.y });
    const end = await handleValue(page, 'end');
    assert.ok(Math.abs(end - 30) < 1, `the end follows the pointer (${end})`);
    assert.match(await page.textContent('.trim .tools'), /Undo: edge change/);

    // Key I: everything before the playhead goes.
    await clickAt(page, 12, end);
    await page.click('.trim .tools button:first-child'); // the focus leaves the timeline; the key still reaches the page
    await page.keyboard.press('i');
    await page.waitForFunction(() => Number(document.querySelector('.trim .handle.start')?.getAttribute('aria-valuenow')) > 5);
    const cut = await handleValue(page, 'start');
    assert.ok(Math.abs(cut - 12) < 1, `the start was cut at the playhead (${cut})`);

    // The start edge moves earlier again, by keyboard and by pointer.
    await page.focus('.trim .handle.start');
    await page.keyboard.press('Shift+ArrowLeft');
    const byKey = await handleValue(page, 'start');
    assert.ok(Math.abs(byKey - (cut - 1)) < 1e-6, `Shift+ArrowLeft moves a start edge 1 s earlier (${byKey})`);
    // The first piece's start handle sits at the track's left end: dragging further left still moves it earlier.
    const startFrom = centre(await page.locator('.trim .handle.start').boundingBox());
    await drag(page, startFrom, { x: startFrom.x - 60, y: startFrom.y });
    const byPointer = await handleValue(page, 'start');
    assert.ok(byPointer < byKey - 1, `a pointer drag moves the first start earlier (${byKey} → ${byPointer})`);
    // The whole drag is one undo step.
    await page.keyboard.press('Control+z');
    assert.ok(Math.abs((await handleValue(page, 'start')) - byKey) < 1e-6);
    await finish(opened);
  });

  it('hands the frame a trim request with the precision switch, and offers the fit to Discord', async () => {
    const opened = await openTrim();
    const { page } = opened;
    await page.waitForSelector('.trim .over');
    assert.match(await page.textContent('.trim .over'), /Discord/);
    await page.click('.trim .over button');
    await page.waitForFunction(() => !document.querySelector('.trim .over'));
    assert.match(await page.textContent('.trim .below .fits'), /Fits Discord/);
    const titles = await pieceTitles(page);
    assert.equal(titles[0], '0:00.0 – 0:20.0');
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'task_prepare'));
    const request = await lastRequest(page);
    // One piece over the copy length after a fit: exported as a compressed cut to the Discord size.
    assert.equal(request.kind, 'compress_cut');
    assert.equal(request.target_bytes, 10_000_000);
    assert.deepEqual(request.keep, [{ start: 0, end: 20 }]);
    await finish(opened);
  });

  it('switches a silence by a click on its mark, and moves a piece of sound to the row below', async () => {
    const opened = await openTrim();
    const { page } = opened;
    await page.click('.trim button.silences');
    await page.waitForFunction(() => document.querySelectorAll('.trim .track .shade').length === 2);
    const scan = (await posted(page, 'silence_scan'))[0];
    assert.deepEqual(scan.opts, { noise_db: -35, min_silence_s: 0.5, margin_s: 0.1, track: null });
    // A click inside the first silence switches it off: it becomes a dashed candidate.
    const mid = await pointAt(page, 12);
    await page.mouse.click(mid.x, mid.y);
    await page.waitForFunction(() => document.querySelectorAll('.trim .track .cand').length === 1);
    assert.match(await page.textContent('.trim .tools'), /Undo: silence/);

    // Select the sound at 40 s, cut it at 45 s, and drag the chunk after the cut down to the moved row.
    let lane = await page.locator('.trim .lane.orig').boundingBox();
    const at = (t) => lane.x + (t / DURATION) * lane.width;
    await page.mouse.click(at(40), lane.y + lane.height / 2);
    await page.waitForSelector('.trim .tip');
    assert.match(await page.textContent('.trim .tip'), /1\/3/);
    // The tip covers neither the tools (undo among them) nor the summary.
    const covered = await page.evaluate(() => {
      const tip = document.querySelector('.trim .tip').getBoundingClientRect();
      return [...document.querySelectorAll('.trim .tools button, .trim .summary')].filter((element) => {
        const box = element.getBoundingClientRect();
        return box.right > tip.left && box.left < tip.right && box.bottom > tip.top && box.top < tip.bottom;
      }).map((element) => element.textContent.trim());
    });
    assert.deepEqual(covered, []);
    await page.click('.trim .tip button');
    assert.equal(await page.evaluate(() => localStorage.getItem('brova.tip.sound.1')), '1');
    // Pick the sound at 45 s and cut it there with S.
    await page.mouse.click(at(45), lane.y + lane.height / 2);
    await page.waitForSelector('.trim .lane.orig .chunk.chosen');
    await page.keyboard.press('s');
    await page.waitForFunction(() => document.querySelectorAll('.trim .lane.orig .chunk').length >= 2);
    // The silence panel closed with the first sound edit: the rows moved up.
    lane = await page.locator('.trim .lane.orig').boundingBox();
    await page.mouse.move(at(50), lane.y + lane.height / 2);
    await page.mouse.down();
    await page.mouse.move(at(50), lane.y + lane.height + 20, { steps: 4 });
    await page.waitForSelector('.trim .lane.moved.over');
    await page.mouse.move(at(10), lane.y + lane.height + 30, { steps: 6 });
    await page.mouse.up();
    await page.waitForSelector('.trim .lane.moved .chunk.block');
    assert.equal(await page.locator('.trim button.silences').count(), 0, 'no silence editing once the sound is edited');
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'task_prepare' && m.args.request.audio));
    const request = await lastRequest(page);
    assert.equal(request.kind, 'trim_segments');
    assert.equal(request.audio.moved.length, 1);
    assert.ok(request.audio.moved[0].at < 15, `placed early (${request.audio.moved[0].at})`);
    // Two active silences baked into gaps; the first was switched off, so only the second one cut the pieces.
    assert.equal(request.keep.length, 2, JSON.stringify(request));
    // Moved sound makes the page play the result's sound itself: it asks for the file's sound once.
    assert.equal((await posted(page, 'playback_audio')).length, 1);
    await shot(page, 'trim-sound-moved');
    await finish(opened);
  });

  it('asks a frame that failed under load again, and names a frame that never comes', async () => {
    // Every first ask times out; once the machine allows, the pictures come.
    const retried = await openTrim({ extra: { thumbnail: fail('ui.preview.failed') } });
    await retried.page.waitForFunction(() => window.__posted.filter((m) => m.cmd === 'thumbnail').length >= 32);
    await retried.page.evaluate((frame) => { window.__answers.thumbnail = { ok: true, value: frame }; }, FRAME);
    await retried.page.waitForFunction(() => document.querySelectorAll('.trim .track .cell img').length >= 6);
    assert.equal(await retried.page.locator('.trim .track .cell .no-frame').count(), 0);
    await finish(retried);

    // A frame that cannot be had says so in its cell, in the page's language, at both window sizes.
    for (const language of ['en', 'es']) {
      const opened = await openTrim({ language, extra: { thumbnail: fail('error.analysis_failed') } });
      const { page } = opened;
      for (const [width, height] of [[760, 560], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await page.waitForFunction(() => document.querySelectorAll('.trim .track .cell .no-frame').length >= 6);
        const words = new Set(await page.$$eval('.trim .track .cell .no-frame', (list) => list.map((w) => w.textContent)));
        assert.deepEqual([...words], [language === 'es' ? 'Sin imagen' : 'No picture']);
        await shot(page, `trim-no-frame-${language}-${width}`);
      }
      await finish(opened);
    }
  });

  it('shows only the error line for a file of unknown length', async () => {
    const broken = ok({
      info: { container: 'mov,mp4,m4a,3gp,3g2,mj2', duration_s: null, start_time_s: 0, size_bytes: 1000, bit_rate: null, streams: [video] },
      tasks: ['trim'],
      plays_directly: false,
    });
    const opened = await session.open({ bridge: { answers: answers('en', { [`media_open ${PATH}`]: broken }) } });
    const { page } = opened;
    await page.waitForSelector('section.page.front .trim [role="alert"]');
    assert.equal(await page.locator('.trim .montage').count(), 0);
    assert.deepEqual(await posted(page, 'waveform'), []);
    await finish(opened);
  });
});
