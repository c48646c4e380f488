// How the task pages use the window: the picture fits whole in its player
// box at any window size and with the jobs panel open, and the panel never
// takes the room of a page's own controls. Leaves a screenshot of each task
// page at 1080×720 with three finished tasks, in both themes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PNG, ok, pageInFront, pageSession, settle, shot } from './harness.mjs';

const session = pageSession();

const PATH = '/v/Vacaciones en la playa.mp4';
const OTHER = '/v/Cumpleaños.mp4';
const UPRIGHT = '/v/Retrato.mp4';
const videoStream = (width, height) => ({
  index: 0, kind: 'video', codec: 'h264', profile: null, bit_rate: null, language: null, title: null, is_default: true, is_cover: false,
  video: { width, height, fps: 30, variable_fps: false, frames: null, time_base: null, pix_fmt: 'yuv420p', rotation: 0, hdr: false,
    color_transfer: null, color_primaries: null, color_space: null, sample_aspect_ratio: null, level: null, field_order: null, color_range: null },
  audio: null,
});
const soundStream = { index: 1, kind: 'audio', codec: 'aac', profile: null, bit_rate: null, language: null, title: null, is_default: true,
  is_cover: false, video: null, audio: { channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: 'fltp' } };
const info = { container: 'mov,mp4,m4a,3gp,3g2,mj2', duration_s: 60, start_time_s: 0, size_bytes: 36_000_000, bit_rate: 4_800_000,
  streams: [videoStream(1280, 720), soundStream] };
const tasks = ['trim', 'compress', 'convert', 'extract_audio', 'mute', 'replace_audio', 'add_music', 'join', 'rotate'];

function answers(language) {
  return {
    settings_get: ok({ encoder: null, language, discord_tier: 'free', report: { log: true, id: '' }, clips: null }),
    settings_notices: ok([]),
    available_encoders: ok(['open_h264']),
    queue_list: ok([]),
    tasks_list: ok([]),
    clips_status: ok({ enabled: false, recording: false, paused: false, source: 'game', target: null, buffer_seconds: 0, buffer_mb: 0, hdr: false, error: null }),
    clips_list: ok([]),
    take_open_request: ok(null),
    // The light copy is "ready" at once; Chromium cannot load the asset scheme, so the test hands the element a stream.
    playback_prepare: ok({ source: PATH, state: 'ready', progress: 1, file: '/cache/light.mp4' }),
    playback_audio: { ok: false, error: 'queue.error.generic' },
    [`media_open ${PATH}`]: ok({ info, tasks, plays_directly: false }),
    [`media_open ${UPRIGHT}`]: ok({ info: { ...info, streams: [videoStream(1080, 1920), soundStream] }, tasks, plays_directly: false }),
    [`analyze ${PATH}`]: ok(info),
    [`analyze ${OTHER}`]: ok(info),
    pick_files: ok([OTHER]),
    join_check: ok([]),
    waveform: ok({ duration_s: 60, peaks: Array.from({ length: 600 }, (_, i) => 0.2 + 0.6 * Math.abs(Math.sin(i / 9))) }),
    thumbnail: ok(PNG),
    preview_frame: ok(PNG),
    trim_fit: ok({ good_s: 20, acceptable_s: 40, copy_s: 18, size_bytes: 10_000_000, discord: true }),
    silence_scan: ok([]),
    compress_presets: ok([{ id: 'discord_free', label: 'x', size_bytes: 10_000_000, discord: 'free' }]),
    compress_plan: ok({ width: 1280, height: 720, fps: 30, resized: false, fps_reduced: false, video_bitrate: 1_200_000, audio_bitrate: 128_000,
      quality: { quality: 'good', reason: null } }),
    task_prepare: ok({ output: '/v/salida.mp4', recodes_video: true }),
  };
}

// Chromium knows no brova-asset scheme; the window's web view serves it.
const ASSET_MEDIA = /media-src blocked brova-asset|Loading media from\s+'brova-asset:/;

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__brovaEvent(n, p), [name, payload]);
const doneTask = (id) => ({
  id, kind: 'compress', input: `/v/clip-${id}.mp4`, output: `/v/clip-${id} (10 MB).mp4`, state: 'done', job: null, recodes_video: true,
  retrying: false, error: null, warning: null, output_bytes: 9_400_000, target_bytes: 10_000_000, via: null, encoder: null, stalled: false,
});

async function start({ scheme = 'dark', language = 'en', finished = 0, size = { width: 1080, height: 720 }, path = PATH } = {}) {
  const opened = await session.open({ colorScheme: scheme, locale: language === 'es' ? 'es-ES' : 'en-US', bridge: { answers: answers(language) } });
  const { page } = opened;
  await page.setViewportSize(size);
  await page.waitForFunction(() => window.__posted.some((m) => m.cmd === '__page_ready'));
  for (let id = 1; id <= finished; id += 1) await emit(page, 'task://update', doneTask(id));
  if (finished > 0) await page.waitForFunction((n) => document.querySelectorAll('aside.jobs .row').length === n, finished);
  await emit(page, 'brova://drag-drop', { paths: [path], position: { x: 5, y: 5 } });
  await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
  return opened;
}

/** Opens a task page from the file page; from a task page, back home and to the file page first. */
async function showTask(page, screen) {
  if (await page.evaluate(() => document.querySelector('section.page.front')?.dataset.page !== 'file')) {
    await page.click('section.page.front .task-frame .back');
    await page.click('[data-view="home"] .resume .resume-button');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
  }
  await page.click(`section.page.front [data-drop-task="${screen}"]`);
  await pageInFront(page, screen);
}

async function finish(opened) {
  await settle(opened.page);
  assert.deepEqual((await opened.problems()).filter((p) => !ASSET_MEDIA.test(p)), []);
  await opened.context.close();
}

/** Gives the front page's video a 16:9 picture (a canvas stream) and waits until it plays it. */
async function feedPicture(page, width = 1280, height = 720) {
  // The asset's load fails first (the player then shows its failure chip); a stream replaces it, or the last stream.
  await page.waitForFunction(() => {
    const video = document.querySelector('section.page.front .player video');
    return video?.srcObject || (video?.error?.code ?? 0) > 0;
  });
  await page.evaluate(([w, h]) => {
    clearInterval(window.__painter);
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const context = canvas.getContext('2d');
    let hue = 0;
    const paint = () => {
      hue = (hue + 7) % 360;
      context.fillStyle = `hsl(${hue} 60% 45%)`;
      context.fillRect(0, 0, w, h);
      context.fillStyle = '#fff';
      context.fillRect(0, h - 40, w, 40);
    };
    paint();
    window.__painter = setInterval(paint, 40);
    document.querySelector('section.page.front .player video').srcObject = canvas.captureStream(25);
  }, [width, height]);
  await page.waitForFunction(([w, h]) => {
    const video = document.querySelector('section.page.front .player video');
    return video.videoWidth === w && video.videoHeight === h;
  }, [width, height]);
}

/** The player box and the rectangle the picture is drawn in (the element's box, fitted whole). */
function pictureGeometry(page) {
  return page.evaluate(() => {
    const video = document.querySelector('section.page.front .player video');
    const box = video.closest('.player').getBoundingClientRect();
    const element = video.getBoundingClientRect();
    const fit = getComputedStyle(video).objectFit;
    const scale = fit === 'contain'
      ? Math.min(element.width / video.videoWidth, element.height / video.videoHeight)
      : Math.max(element.width / video.videoWidth, element.height / video.videoHeight);
    const width = video.videoWidth * scale;
    const height = video.videoHeight * scale;
    const left = element.left + (element.width - width) / 2;
    const top = element.top + (element.height - height) / 2;
    return {
      box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom, width: box.width, height: box.height },
      drawn: { left, top, right: left + width, bottom: top + height, width, height },
    };
  });
}

function assertWhole({ box, drawn }, where) {
  const near = (a, b) => Math.abs(a - b) <= 1;
  const inside = drawn.left >= box.left - 1 && drawn.top >= box.top - 1 && drawn.right <= box.right + 1 && drawn.bottom <= box.bottom + 1;
  assert.ok(inside, `${where}: the picture ${JSON.stringify(drawn)} overflows its box ${JSON.stringify(box)}`);
  assert.ok(near(drawn.width, box.width) || near(drawn.height, box.height), `${where}: the picture fills its box on one axis`);
  assert.ok(box.height >= 100, `${where}: the box keeps a useful height (${box.height})`);
}

/** The page area ends above the jobs panel and has nothing hidden under it: the front page's export bar shows whole. */
function roomOf(page) {
  return page.evaluate(() => {
    const main = document.querySelector('main');
    const panel = document.querySelector('aside.jobs')?.getBoundingClientRect() ?? null;
    const bar = document.querySelector('section.page.front .export-bar')?.getBoundingClientRect() ?? null;
    return {
      mainOverflow: main.scrollHeight - main.clientHeight,
      mainBottom: main.getBoundingClientRect().bottom,
      panelTop: panel?.top ?? null,
      barBottom: bar?.bottom ?? null,
    };
  });
}

describe('the picture in its box', () => {
  const sizes = [{ width: 1080, height: 720 }, { width: 1600, height: 1000 }, { width: 820, height: 560 }];
  for (const screen of ['trim', 'audio']) {
    for (const finished of [0, 3]) {
      it(`the ${screen} page shows the whole picture, ${finished} finished tasks, at every window size`, async () => {
        const opened = await start({ finished });
        const { page } = opened;
        await showTask(page, screen);
        await feedPicture(page);
        for (const size of sizes) {
          await page.setViewportSize(size);
          await settle(page);
          assertWhole(await pictureGeometry(page), `${screen} at ${size.width}×${size.height}`);
        }
        // A tall picture is fitted by its height.
        await feedPicture(page, 720, 1280);
        assertWhole(await pictureGeometry(page), `${screen}, upright picture`);
        await finish(opened);
      });
    }
  }
});

describe('the settings above the jobs panel', () => {
  for (const language of ['en', 'es']) {
    it(`show there is more below the support report's buttons at 1080×720 with three tasks, and at 760×560 (${language})`, async () => {
      const opened = await session.open({ locale: language === 'es' ? 'es-ES' : 'en-US', bridge: { answers: answers(language) } });
      const { page } = opened;
      await page.waitForFunction(() => window.__posted.some((m) => m.cmd === '__page_ready'));
      for (let id = 1; id <= 3; id += 1) await emit(page, 'task://update', doneTask(id));
      await page.waitForFunction(() => document.querySelectorAll('aside.jobs .row').length === 3);
      await page.click('header.bar button[aria-label="' + (language === 'es' ? 'Ajustes' : 'Settings') + '"]');
      await page.waitForSelector('[data-view="settings"] .buttons');
      for (const [width, height] of [[1080, 720], [760, 560]]) {
        await page.setViewportSize({ width, height });
        await settle(page);
        await page.evaluate(() => document.querySelector('main.main').scrollTo(0, 0));
        await settle(page);
        const hidden = await page.evaluate(() => {
          const main = document.querySelector('main.main').getBoundingClientRect();
          return [...document.querySelectorAll('[data-view="settings"] .buttons button')].some((b) => b.getBoundingClientRect().bottom > main.bottom);
        });
        assert.ok(hidden, `${width}×${height}: the report's buttons are below the view's end`);
        await page.waitForSelector('main.main > .scroll-cue .fade');
        await shot(page, `settings-cue-${language}-${width}`);
        await page.evaluate(() => { const main = document.querySelector('main.main'); main.scrollTo(0, main.scrollHeight); });
        await page.waitForSelector('main.main > .scroll-cue .fade', { state: 'detached' });
      }
      await finish(opened);
    });
  }
});

describe('the jobs panel beside the pages', () => {
  for (const [scheme, language] of [['dark', 'es'], ['light', 'en']]) {
    it(`leaves every task page its controls at 1080×720 with three finished tasks (${scheme}, ${language})`, async () => {
      const opened = await start({ scheme, language, finished: 3 });
      const { page } = opened;
      for (const screen of ['trim', 'audio', 'compress', 'join']) {
        await showTask(page, screen);
        if (screen === 'join') {
          await page.click('section.page.front .join .add');
          await page.waitForFunction(() => document.querySelectorAll('section.page.front .card').length === 2);
        }
        if (screen === 'trim' || screen === 'audio') await feedPicture(page);
        await settle(page);
        const room = await roomOf(page);
        assert.ok(room.mainOverflow <= 1, `${screen}: the page area does not scroll under the panel (${room.mainOverflow} px)`);
        assert.ok(room.mainBottom <= room.panelTop + 1, `${screen}: the page area ends above the panel`);
        assert.ok(room.barBottom <= room.panelTop + 1, `${screen}: the export bar shows whole above the panel`);
        await shot(page, `room-${screen}-${scheme}`);
        if (screen === 'trim' || screen === 'audio') await page.evaluate(() => clearInterval(window.__painter));
      }
      // Folded, the panel still counts what finished.
      await page.click('aside.jobs .toggle');
      await page.locator('aside.jobs .count.finished').waitFor();
      assert.equal(await page.locator('aside.jobs .count.finished').textContent(), language === 'es' ? 'Terminadas: 3' : 'Finished: 3');
      await finish(opened);
    });
  }
});

/**
 * Where a control stands in the window: whole inside every box that clips it
 * (so above the export bar and the jobs panel), and what a click at its middle
 * reaches; or, when its page must scroll to show it, whether the page shows
 * that there is more below.
 */
function standing(page, selector) {
  return page.evaluate((sel) => {
    const element = document.querySelector(sel);
    const box = element.getBoundingClientRect();
    let visible = { top: 0, bottom: window.innerHeight };
    for (let up = element.parentElement; up; up = up.parentElement) {
      if (getComputedStyle(up).overflowY === 'visible') continue;
      const clip = up.getBoundingClientRect();
      visible = { top: Math.max(visible.top, clip.top), bottom: Math.min(visible.bottom, clip.bottom) };
    }
    const panel = document.querySelector('aside.jobs')?.getBoundingClientRect().top ?? window.innerHeight;
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    const scroller = element.closest('.task-frame .body') ?? element.closest('section.page');
    return {
      whole: box.top >= visible.top - 1 && box.bottom <= visible.bottom + 1 && box.bottom <= panel + 1,
      reached: element.contains(hit),
      // A fade inside the box, or, for pages that fill their frame, a strip right under it.
      cue:
        scroller?.querySelector(':scope > .scroll-cue .fade') !== null ||
        scroller?.parentElement?.querySelector(':scope > .scroll-cue.beside .strip') !== null,
      mainOverflow: document.querySelector('main').scrollHeight - document.querySelector('main').clientHeight,
    };
  }, selector);
}

describe('controls under other controls', () => {
  const sizes = [{ width: 1080, height: 720 }, { width: 760, height: 560 }];
  const recording = async (page) => {
    await showTask(page, 'audio');
    await feedPicture(page);
    await page.click('section.page.front .transport .record');
    await page.locator('section.page.front .lane[data-lane]:not([data-lane="-1"])').waitFor();
  };
  const extracting = async (page) => {
    await showTask(page, 'audio');
    await page.click('section.page.front [role="radio"]:last-child');
    await page.locator('section.page.front .formats').waitFor();
  };
  // [what, file, finished tasks, how to get there, what must be reached, whether it may need a scroll shown by the cue]
  const cases = [
    ['a recording take on the audio page', PATH, 1, recording, 'section.page.front .transport .record', false],
    ['a recording take on the audio page, three tasks', PATH, 3, recording, 'section.page.front .transport .record', false],
    ['the poster of an upright video', UPRIGHT, 3, async () => {}, 'section.page.front .poster', false],
    ['the format choice of an extract', PATH, 3, extracting, 'section.page.front .formats', true],
  ];
  for (const [what, path, finished, reach, selector, mayScroll] of cases) {
    for (const size of sizes) {
      const where = `${what} at ${size.width}×${size.height}`;
      it(`${where} stays above the export bar and the jobs panel`, async () => {
        const opened = await start({ finished, path, size });
        const { page } = opened;
        await reach(page);
        // The page (its view loads when first shown), its slide and the take's lane have come to rest.
        await page.waitForFunction((sel) => {
          const box = document.querySelector(sel)?.getBoundingClientRect();
          if (!box) return false;
          const last = window.__lastBox;
          window.__lastBox = `${box.top},${box.bottom}`;
          return last === window.__lastBox;
        }, selector, { polling: 100 });
        // A page that must scroll shows its cue once its size has been
        // observed, which a loaded machine may paint a few frames later.
        let stand = await standing(page, selector);
        for (const until = Date.now() + 10_000; !stand.whole && !stand.cue && Date.now() < until; ) {
          await page.waitForTimeout(100);
          stand = await standing(page, selector);
        }
        assert.ok(stand.mainOverflow <= 1, `${where}: the page area does not scroll under the panel`);
        if (stand.whole) assert.ok(stand.reached, `${where}: a click at its middle reaches it`);
        else assert.ok(mayScroll && stand.cue, `${where}: it shows whole, or its page shows there is more below (${JSON.stringify(stand)})`);
        await shot(page, `room-reach-${what.replaceAll(' ', '-')}-${size.width}`);
        await page.evaluate(() => clearInterval(window.__painter));
        await finish(opened);
      });
    }
  }
});
