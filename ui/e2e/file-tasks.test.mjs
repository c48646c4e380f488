// The entry road and the file's task pages in Chromium under the window's
// policy, against a scripted bridge: home with the open file and recent
// files, the choose view, the file page, and the compress, convert and
// extract pages with their export bar. Each scheme and language is drawn
// and saved as screenshots; any policy violation or page error fails.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PNG, fail, ok, pageInFront, pageSession, settle, shot } from './harness.mjs';

const session = pageSession();


const pictureFacts = (over = {}) => ({
  width: 1920, height: 1080, fps: 30, variable_fps: false, frames: null, time_base: null, pix_fmt: 'yuv420p', rotation: 0, hdr: false,
  color_transfer: null, color_primaries: null, color_space: null, sample_aspect_ratio: null, level: null, field_order: null, color_range: null, ...over,
});
const stream = (over) => ({ index: 0, kind: 'video', codec: 'h264', profile: null, bit_rate: null, language: null, title: null, is_default: true,
  is_cover: false, video: null, audio: null, ...over });
const videoStream = stream({ video: pictureFacts() });
const soundStream = (index, over = {}) => stream({ index, kind: 'audio', codec: 'aac', audio: { channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: 'fltp' }, ...over });
const mediaInfo = (streams, seconds = 64.2, bytes = 48_700_000, container = 'mov,mp4,m4a,3gp,3g2,mj2') =>
  ({ container, duration_s: seconds, start_time_s: 0, size_bytes: bytes, bit_rate: null, streams });
const openAnswer = (info, tasks = ['trim', 'compress', 'convert', 'extract_audio', 'mute', 'join', 'rotate']) =>
  ok({ info, tasks, plays_directly: false });

const clip = mediaInfo([videoStream, soundStream(1, { language: 'eng' }), soundStream(2, { codec: 'mp3', is_default: false, title: 'Commentary' })]);
const interview = mediaInfo([soundStream(0, { language: 'spa' }), soundStream(1, { codec: 'mp3', is_default: false, title: 'Commentary' })], 1830, 29_300_000);
const mkv = mediaInfo([stream({ codec: 'hevc', video: pictureFacts({ hdr: true, width: 3840, height: 2160 }) }), soundStream(1, { codec: 'opus' })], 30, 90_000_000, 'matroska,webm');
const plan = { width: 1280, height: 720, fps: 30, resized: true, fps_reduced: false, video_bitrate: 2_345_000, audio_bitrate: 128_000,
  quality: { quality: 'acceptable', reason: 'resolution' } };

function answers(language) {
  return {
    settings_get: ok({ encoder: null, language, discord_tier: 'free', report: { log: true, id: '' }, clips: {} }),
    settings_notices: ok([]),
    available_encoders: ok(['open_h264']),
    queue_list: ok([]),
    tasks_list: ok([]),
    clips_status: ok({ enabled: true, recording: true, paused: false, source: 'monitor', target: null, buffer_seconds: 30, buffer_mb: 12, hdr: false, error: null }),
    clips_settings_get: ok({}),
    clips_list: ok([]),
    take_open_request: ok(null),
    ui_scale: ok({ scale: 1, zoom: 1 }),
    thumbnail: ok(PNG),
    compress_presets: ok([
      { id: 'correo', label: 'x', size_bytes: 25_000_000, discord: null },
      { id: 'discord_free', label: 'x', size_bytes: 20_000_000, discord: 'free' },
      { id: 'custom', label: 'x', size_bytes: null, discord: null },
    ]),
    compress_plan: ok(plan),
    'convert_check /v/Holiday clip.mp4': ok([]),
    'convert_check /v/concert.mkv': ok(['task.convert.blocker.audio_codec']),
    task_prepare: ok({ output: '/home/u/Videos/Holiday clip (20 MB).mp4', recodes_video: true }),
    task_start: ok(41),
    'media_open /v/Holiday clip.mp4': openAnswer(clip),
    'media_open /v/concert.mkv': openAnswer(mkv),
    'media_open /v/interview.m4a': openAnswer(interview, ['trim', 'convert_audio', 'add_music', 'join']),
    'analyze /v/Holiday clip.mp4': ok(clip),
    'analyze /v/concert.mkv': ok(mkv),
    'analyze /v/notes.txt': fail('error.not_media'),
  };
}

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__brovaEvent(n, p), [name, payload]);
const front = (page) => page.evaluate(() => document.querySelector('section.page.front')?.dataset.page ?? null);
const posted = (page, cmd) => page.evaluate((c) => window.__posted.filter((m) => m.cmd === c).map((m) => m.args), cmd);

async function drop(page, paths) {
  await emit(page, 'brova://drag-drop', { paths, position: { x: 5, y: 5 } });
}

async function showTask(page, screen) {
  await page.click(`section.page.front [data-drop-task="${screen}"]`);
  await pageInFront(page, screen);
}

// Back from a task page goes home; the resume line leads to the file page again.
async function back(page) {
  await page.click('section.page.front .task-frame .back');
  await page.waitForSelector('[data-view="home"] .resume');
  await page.click('.resume .resume-button');
  await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
}

const LOOKS = [
  { scheme: 'dark', locale: 'en-US', lang: 'en' },
  { scheme: 'light', locale: 'es-ES', lang: 'es' },
  { scheme: 'light', locale: 'en-US', lang: 'en' },
  { scheme: 'dark', locale: 'es-ES', lang: 'es' },
];

describe('file and task pages', () => {
  for (const { scheme, locale, lang } of LOOKS) {
    it(`draws home, choose, file, compress, convert and extract (${scheme}, ${lang})`, async () => {
      const opened = await session.open({
        colorScheme: scheme, locale, reducedMotion: 'reduce', bridge: { answers: answers('system') },
      });
      const { page } = opened;
      const name = (view) => `tasks-${view}-${scheme}-${lang}`;
      await page.waitForSelector('[data-view="home"] .clips-card');
      assert.equal(await page.getAttribute('html', 'lang'), lang);

      // Several files: the choose view keeps the bad one as a row.
      await drop(page, ['/v/Holiday clip.mp4', '/v/notes.txt', '/v/concert.mkv']);
      await page.waitForSelector('[data-view="choose"] .row.bad');
      await settle(page);
      await shot(page, name('choose'));
      await page.click('[data-view="choose"] .row:first-child .open');

      // The file page.
      await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
      await page.click('.details summary');
      await settle(page);
      await shot(page, name('file'));
      assert.deepEqual(
        await page.$$eval('section.page.front .tile', (tiles) => tiles.map((t) => t.dataset.dropTask)),
        ['trim', 'compress', 'convert', 'audio', 'join', 'rotate'],
      );

      // Compress: the Discord destination, planned; start sends the request.
      await showTask(page, 'compress');
      await page.waitForSelector('section.page.front .quality.acceptable');
      await page.waitForSelector('section.page.front .export-bar .out-name:not(:empty)');
      await page.waitForFunction(() => !document.querySelector('section.page.front .export-bar button.start').disabled);
      await settle(page);
      await shot(page, name('compress'));
      await page.click('section.page.front .advanced-button');
      await page.waitForSelector('section.page.front .popover select');
      await settle(page);
      await shot(page, name('compress-advanced'));
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('section.page.front .popover'));
      assert.equal(await front(page), 'compress', 'Escape closed only the popover');
      await page.click('section.page.front .export-bar button.start');
      // The started export takes the file's edits with it: the page starts over.
      await page.waitForFunction(() => document.querySelector('section.page.front .figure')?.textContent === '—');
      // With nothing left to save the bar says so, never a bare ellipsis for a name.
      await page.waitForSelector('section.page.front .export-bar .destination .note');
      const shown = await page.evaluate(() => document.querySelector('section.page.front .export-bar .out-name')?.textContent ?? null);
      assert.notEqual(shown, '…');
      const started = await posted(page, 'task_start');
      assert.deepEqual(started.at(-1), {
        request: { kind: 'compress_cut', input: '/v/Holiday clip.mp4', target_bytes: 20_000_000, keep: null, mute: false },
        output: '/home/u/Videos/Holiday clip (20 MB).mp4',
        overwrite: false,
      });
      await back(page);

      // Convert: an MP4 is always converted with maximum compatibility.
      await showTask(page, 'convert');
      await page.waitForSelector('section.page.front .convert .verdict');
      await settle(page);
      await shot(page, name('convert'));
      assert.equal(await page.isChecked('section.page.front input.switch'), true);
      assert.equal(await page.isDisabled('section.page.front input.switch'), true);

      // Extract (a sound file's own task): two tracks, the format group steps with the arrow keys.
      await page.click('section.page.front .task-frame .back');
      await page.waitForSelector('[data-view="home"]');
      await drop(page, ['/v/interview.m4a']);
      await page.waitForFunction(() => document.querySelector('section.page.front .file-page .name')?.textContent === 'interview.m4a');
      await showTask(page, 'extract');
      // A page's content shows a frame after the page itself: it takes focus once it shows.
      const format = page.locator('section.page.front .format[aria-checked="true"]');
      await format.waitFor({ state: 'visible' });
      await format.focus();
      await page.keyboard.press('ArrowLeft');
      assert.equal(await page.textContent('section.page.front .format[aria-checked="true"] .format-name'), 'WAV');
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.querySelector('section.page.front .export-bar .out-name')?.textContent !== '…');
      await settle(page);
      await shot(page, name('extract'));
      const prepared = await posted(page, 'task_prepare');
      assert.deepEqual(prepared.at(-1), {
        request: { kind: 'extract', input: '/v/interview.m4a', format: 'm4a', track: 0 },
        suffix: 'audio',
      });
      // Home with the open file and the recent ones.
      await page.click('section.page.front .task-frame .back');
      await page.waitForSelector('[data-view="home"] .recent');
      await settle(page);
      await shot(page, name('home'));
      assert.equal(await page.textContent('.resume-name'), 'interview.m4a');
      assert.deepEqual(await page.$$eval('.recent-name', (names) => names.map((n) => n.textContent)), ['interview.m4a', 'Holiday clip.mp4']);

      await settle(page);
      assert.deepEqual(await opened.problems(), []);
      await opened.context.close();
    });
  }

  it('an MKV that needs re-encoding: the reason, the forced switch and the HDR warning', async () => {
    const opened = await session.open({ reducedMotion: 'reduce', bridge: { answers: answers('en') } });
    const { page } = opened;
    await page.waitForSelector('[data-view="home"]');
    await drop(page, ['/v/concert.mkv']);
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
    await page.waitForSelector('section.page.front .tags li');
    assert.deepEqual(await page.$$eval('.tags li', (tags) => tags.map((t) => t.textContent)), ['HDR', 'With sound']);
    await showTask(page, 'convert');
    await page.waitForSelector('section.page.front .blockers li');
    assert.equal(await page.isChecked('section.page.front input.switch'), true);
    assert.equal(await page.isDisabled('section.page.front input.switch'), true);
    assert.match(await page.textContent('section.page.front .convert'), /HDR/);
    await page.waitForFunction(() => !document.querySelector('section.page.front .export-bar button.start').disabled);
    await page.click('section.page.front .export-bar .save-as');
    await page.click('section.page.front .export-bar button.start');
    await page.waitForSelector('section.page.front .export-bar [role="status"]');
    const started = await posted(page, 'task_start');
    assert.deepEqual(started.at(-1).request, { kind: 'convert', input: '/v/concert.mkv', max_compat: true });
    await settle(page);
    await shot(page, 'tasks-convert-blocked');
    assert.deepEqual(await opened.problems(), []);
    await opened.context.close();
  });
});

describe('compress page for a small file', () => {
  for (const lang of ['en', 'es']) {
    it(`says the file already fits the next destination instead of offering it (${lang})`, async () => {
      const small = mediaInfo([videoStream, soundStream(1)], 64.2, 5_300_000);
      const noticeable = { ...plan, quality: { quality: 'noticeable', reason: 'bitrate' } };
      const opened = await session.open({
        locale: lang === 'es' ? 'es-ES' : 'en-US', reducedMotion: 'reduce',
        bridge: { answers: { ...answers('system'), 'media_open /v/small.mp4': openAnswer(small), compress_plan: ok(noticeable) } },
      });
      const { page } = opened;
      await page.waitForSelector('[data-view="home"] .clips-card');
      await drop(page, ['/v/small.mp4']);
      await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
      await showTask(page, 'compress');
      await page.click(`section.page.front [role="radio"]:has-text("${lang === 'es' ? 'Otro tamaño' : 'Other size'}")`);
      await page.fill('section.page.front .custom input', '2');
      await page.waitForSelector('section.page.front .quality.noticeable .fits-as-is');
      assert.equal(await page.locator('section.page.front .way-bigger').count(), 0);
      assert.equal((await page.textContent('section.page.front .fits-as-is')).trim(), lang === 'es'
        ? 'El archivo ya cabe en 20 MB tal como está: puedes enviarlo sin comprimir.'
        : 'The file already fits in 20 MB as it is: you can send it without compressing.');
      for (const [width, height] of [[760, 560], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await settle(page);
        await shot(page, `compress-fits-as-is-${lang}-${width}`);
      }
      await settle(page);
      assert.deepEqual(await opened.problems(), []);
      await opened.context.close();
    });
  }
});
