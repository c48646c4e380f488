// The audio, join and rotate pages and the voice recording view in Chromium
// under the window's policy, against a scripted bridge. Sounds for the
// preview come from a stand-in for the asset scheme that answers a short
// generated WAV. Any policy violation, page error or console error fails a
// scenario; every page leaves a screenshot.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { readFileSync } from 'node:fs';
import { PNG, fail, ok, pageInFront, pageSession, settle, shot } from './harness.mjs';

const session = pageSession();
const EN = JSON.parse(readFileSync(new URL('../../locales/en.json', import.meta.url), 'utf8'));

const videoStream = (width, height, fps) => ({
  index: 0, kind: 'video', codec: 'h264', profile: null, bit_rate: null, language: null, title: null, is_default: true, is_cover: false,
  video: { width, height, fps, variable_fps: false, frames: null, time_base: null, pix_fmt: 'yuv420p', rotation: 0, hdr: false,
    color_transfer: null, color_primaries: null, color_space: null, sample_aspect_ratio: null, level: null, field_order: null, color_range: null },
  audio: null,
});
const audioStream = (index, codec = 'aac') => ({
  index, kind: 'audio', codec, profile: null, bit_rate: null, language: null, title: null, is_default: index === 1, is_cover: false, video: null,
  audio: { channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: 'fltp' },
});
const info = (seconds, streams) => ({
  container: 'mov,mp4,m4a,3gp,3g2,mj2', duration_s: seconds, start_time_s: 0, size_bytes: 4_000_000, bit_rate: null, streams,
});
const VIDEO = info(10, [videoStream(1280, 720, 30), audioStream(1)]);
const SMALL = info(6, [videoStream(640, 480, 25), audioStream(1)]);
const SONG = info(60, [audioStream(0, 'mp3')]);
const VOICE = info(20, [audioStream(0, 'pcm_s16le')]);
const videoTasks = ['trim', 'compress', 'convert', 'extract_audio', 'mute', 'replace_audio', 'add_music', 'join', 'rotate'];
const soundTasks = ['trim', 'convert_audio', 'add_music', 'join'];
const peaks = Array.from({ length: 800 }, (_, i) => 0.2 + 0.6 * Math.abs(Math.sin(i / 9)));
const clipsSettings = { enabled: false, source: 'monitor', monitor_idx: 0, duration_s: 30, quality: '1080p', fps: 30, cursor: true, mic: false,
  mic_device: 'usb', mic_volume: 100, hotkey: 'Alt+F10', folder: '/c', sound: true, overlay: true, start_with_windows: false };

function answers(extra = {}) {
  return {
    settings_get: ok({ encoder: null, language: 'en', discord_tier: 'free', report: { log: true, id: '' }, clips: clipsSettings }),
    settings_notices: ok([]),
    available_encoders: ok(['open_h264']),
    queue_list: ok([]),
    tasks_list: ok([]),
    clips_status: ok({ enabled: false, recording: false, paused: false, source: 'monitor', target: null, buffer_seconds: 0, buffer_mb: 0, hdr: false, error: null }),
    clips_settings_get: ok(clipsSettings),
    clips_settings_set: ok(null),
    clips_microphones: ok([{ id: 'usb', name: 'USB microphone' }, { id: 'jack', name: 'Headset' }]),
    clips_list: ok([]),
    take_open_request: ok(null),
    playback_prepare: ok({ source: '/v/a.mp4', state: 'preparing', progress: 0.1, file: null }),
    playback_audio: ok('/preview/audio.m4a'),
    preview_frame: ok(PNG),
    thumbnail: ok(PNG),
    waveform: ok({ duration_s: 10, peaks }),
    task_prepare: ok({ output: '/v/out.mp4', recodes_video: false }),
    record_level: ok(0.6),
    'media_open /v/a.mp4': ok({ info: VIDEO, tasks: videoTasks, plays_directly: false }),
    'media_open /s/voice.wav': ok({ info: VOICE, tasks: soundTasks, plays_directly: false }),
    'analyze /m/song.mp3': ok(SONG),
    'analyze /v/a.mp4': ok(VIDEO),
    'analyze /v/b.mp4': ok(SMALL),
    'analyze /v/c.mp4': ok(VIDEO),
    'analyze /m/notes.txt': fail('error.not_media'),
    ...extra,
  };
}

async function start(extra, hold) {
  const opened = await session.open({ bridge: { answers: answers(extra), hold } });
  const { page } = opened;
  await page.waitForFunction(() => window.__posted.some((m) => m.cmd === '__page_ready'));
  // The asset scheme's stand-in: every sound is one second of a quiet tone.
  await page.evaluate(() => {
    const rate = 8000;
    const samples = rate;
    const bytes = new DataView(new ArrayBuffer(44 + samples * 2));
    const text = (at, s) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    bytes.setUint32(4, 36 + samples * 2, true);
    text(8, 'WAVEfmt ');
    bytes.setUint32(16, 16, true);
    bytes.setUint16(20, 1, true);
    bytes.setUint16(22, 1, true);
    bytes.setUint32(24, rate, true);
    bytes.setUint32(28, rate * 2, true);
    bytes.setUint16(32, 2, true);
    bytes.setUint16(34, 16, true);
    text(36, 'data');
    bytes.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i++) bytes.setInt16(44 + i * 2, Math.round(3000 * Math.sin((i / rate) * 2 * Math.PI * 440)), true);
    const real = window.fetch.bind(window);
    window.__fetched = [];
    window.fetch = (url, init) => {
      if (String(url).startsWith('brova-asset:')) {
        window.__fetched.push(String(url));
        return Promise.resolve(new Response(bytes.buffer.slice(0)));
      }
      return real(url, init);
    };
  });
  return opened;
}

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__brovaEvent(n, p), [name, payload]);
const posted = (page, cmd) => page.evaluate((c) => window.__posted.filter((m) => m.cmd === c).map((m) => m.args), cmd);
const lastRequest = async (page) => (await posted(page, 'task_prepare')).at(-1)?.request ?? null;

async function finish(opened) {
  await settle(opened.page);
  assert.deepEqual(await opened.problems(), []);
  await opened.context.close();
}

async function openTask(page, path, task) {
  await emit(page, 'brova://drag-drop', { paths: [path], position: { x: 5, y: 5 } });
  await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'file');
  await page.click(`[data-drop-task="${task}"]`);
  await pageInFront(page, task);
  await page.locator('section.page.front .task-frame').waitFor();
}

/** Waits until the export bar has prepared a request that passes `check`; answers it. */
async function requestWhere(page, check, timeout = 10_000) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const request = await lastRequest(page);
    if (request && check(request)) return request;
    if (Date.now() > deadline) throw new Error(`no prepared request passed the check; last: ${JSON.stringify(request)}`);
    await page.waitForTimeout(50);
  }
}

describe('audio page', () => {
  it('says that a replacing sound shorter than the video leaves its end silent', async () => {
    const opened = await start({ pick_files: ok(['/m/short.mp3']), 'analyze /m/short.mp3': ok(info(4, [audioStream(0, 'mp3')])) });
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'audio');
    const front = page.locator('section.page.front');
    await front.locator('[role="radio"]:has-text("Replace the sound")').click();
    await front.locator('button:has-text("Choose audio")').click();
    await front.locator('.replace .shorter').waitFor();
    assert.equal(await front.locator('.replace .shorter').textContent(),
      "It is 0:06 shorter than the video: the video's last 0:06 will be silent.");
    await requestWhere(page, (r) => r.kind === 'replace_audio' && r.audio === '/m/short.mp3');
    await shot(page, 'sound-audio-replace-shorter');
    await finish(opened);
  });

  it('lays music on a video, mixes its volume, and mutes, replaces and extracts the sound', async () => {
    const opened = await start({ pick_files: ok(['/m/song.mp3']) });
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'audio');
    const front = page.locator('section.page.front');
    assert.equal(await front.locator('[role="radio"]').count(), 4, 'keep, mute, replace and extract');
    assert.equal(await front.locator('.lane').count(), 1, 'the video\'s own lane');

    await front.locator('button:has-text("Add track")').click();
    await front.locator('.lane[data-lane="0"] .block').waitFor();
    let request = await requestWhere(page, (r) => r.kind === 'add_music');
    assert.deepEqual(request, {
      kind: 'add_music', input: '/v/a.mp4',
      tracks: [{ path: '/m/song.mp3', volume: 0.4, start: 0, from: 0, to: null }],
      original_volume: 1, original_cuts: [],
    });
    assert.equal(await front.locator('.lane[data-lane="0"] .volume .num').textContent(), '40 %');
    // The track was fetched once for the preview.
    await page.waitForFunction(() => window.__fetched.length >= 1);

    await front.locator('.lane[data-lane="0"] input[type="range"]').fill('80');
    request = await requestWhere(page, (r) => r.kind === 'add_music' && r.tracks[0].volume === 0.8);
    await front.locator('[role="radio"]:has-text("Remove the sound")').click();
    request = await requestWhere(page, (r) => r.kind === 'add_music' && r.original_volume === 0);
    assert.equal(await front.locator('.lane[data-lane="-1"] input[type="range"]').isDisabled(), true);
    assert.equal(await front.locator('.export-bar button.start').textContent(), 'Save the mix');
    await shot(page, 'sound-audio-mix');

    // Removing the last piece gives the edit state's request back: mute.
    await front.locator('.lane[data-lane="0"] button.remove').click();
    request = await requestWhere(page, (r) => r.kind === 'mute');

    await front.locator('[role="radio"]:has-text("Replace the sound")').click();
    await front.locator('button:has-text("Choose audio")').click();
    request = await requestWhere(page, (r) => r.kind === 'replace_audio');
    assert.deepEqual(request, { kind: 'replace_audio', input: '/v/a.mp4', audio: '/m/song.mp3', track: null });
    await front.locator('.replace strong:has-text("song.mp3")').waitFor();
    assert.equal(await front.locator('.replace .shorter').count(), 0, 'a song longer than the video leaves no silence');
    await shot(page, 'sound-audio-replace');

    await front.locator('[role="radio"]:has-text("Extract the audio")').click();
    request = await requestWhere(page, (r) => r.kind === 'extract');
    assert.deepEqual(request, { kind: 'extract', input: '/v/a.mp4', format: 'm4a', track: null });
    await front.locator('[role="radio"]:has-text("MP3")').click();
    await requestWhere(page, (r) => r.kind === 'extract' && r.format === 'mp3');
    await shot(page, 'sound-audio-extract');
    await finish(opened);
  });

  it('adds only files with sound, names the failure, and adds every dropped file as a lane', async () => {
    const opened = await start({ 'analyze /v/silent.mp4': ok(info(5, [videoStream(320, 240, 30)])) });
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'audio');
    const front = page.locator('section.page.front');
    await emit(page, 'brova://drag-drop', { paths: ['/v/silent.mp4'], position: { x: 5, y: 5 } });
    await front.locator('.transport + .error-text:has-text("sound")').waitFor();
    await emit(page, 'brova://drag-drop', { paths: ['/m/song.mp3', '/v/b.mp4'], position: { x: 5, y: 5 } });
    await page.waitForFunction(() => document.querySelectorAll('section.page.front .lane').length === 3);
    await finish(opened);
  });

  it('records a voice take over a sound file, silences the file under it and previews the mix', async () => {
    const opened = await start({ record_stop: ok({ path: '/c/take.wav', duration_s: 5 }) }, ['record_start']);
    const { page } = opened;
    await openTask(page, '/s/voice.wav', 'audio');
    const front = page.locator('section.page.front');
    assert.equal(await front.locator('[role="radio"]').count(), 0, 'a sound file stays in its first mode');
    await front.locator('.lane.selected[data-lane="-1"]').waitFor();
    // While the file is not playable yet, nothing is decoded and there is nothing to listen to.
    assert.equal(await front.locator('.transport button:has-text("Listen")').isDisabled(), true);

    await front.locator('.transport .record').click();
    await front.locator('.countdown:has-text("Opening the microphone")').waitFor();
    await shot(page, 'sound-audio-opening');
    await page.evaluate(() => window.__answer(window.__held.findIndex((h) => h.message.cmd === 'record_start'), { ok: true, value: '/c/take.wav' }));
    await front.locator('.countdown .count').waitFor();
    await front.locator('.lane[data-lane="-1"] .live').waitFor({ timeout: 10_000 });
    assert.equal(await front.locator('.lane[data-lane="-1"] .meter').count(), 1, 'the meter replaces the volume');
    await shot(page, 'sound-audio-recording');
    await front.locator('.transport .record:has-text("Stop recording")').click();
    await front.locator('.lane[data-lane="-1"] .block.take').waitFor();
    const request = await requestWhere(page, (r) => r.kind === 'add_music');
    assert.equal(request.tracks.length, 1);
    const [track] = request.tracks;
    assert.equal(track.path, '/c/take.wav');
    assert.equal(track.volume, 1);
    assert.ok(track.from >= 2.9 && track.from < 5, `the countdown's sound is skipped: ${track.from}`);
    assert.equal(track.to, 5, 'a solo file\'s part ends where its file does');
    assert.equal(request.original_cuts.length, 1);
    assert.ok(Math.abs(request.original_cuts[0][1] - (5 - track.from)) < 1e-6);

    // The take is decoded; the preview's own clock moves the position.
    await front.locator('.transport button:has-text("Listen"):enabled').waitFor();
    await front.locator('.transport button:has-text("Listen")').click();
    await page.waitForFunction(() => !document.querySelector('section.page.front .tile .num')?.textContent.startsWith('0:00 '));
    await front.locator('.transport button:has-text("Stop")').first().click();
    await shot(page, 'sound-audio-take');
    await finish(opened);
  });

  it('names a microphone that cannot be opened and drops the voice lane made for it', async () => {
    const opened = await start({ record_start: fail('record.error.no_microphone') });
    const { page } = opened;
    await openTask(page, '/s/voice.wav', 'audio');
    const front = page.locator('section.page.front');
    // Letting the own lane go sends the next take to a voice lane of its own.
    await front.locator('.lane[data-lane="-1"] .name').click();
    await front.locator('.transport .record:has-text("Record voice")').click();
    await front.locator('[role="alert"]:has-text("Choose another one in the microphone list")').waitFor();
    assert.equal(await front.locator('.lane').count(), 1, 'no voice lane is left');
    await finish(opened);
  });
});

// The microphone chosen earlier ("usb") is unplugged while a page that records is open.
describe('a microphone that went away', () => {
  const unplug = (page) => page.evaluate(() => {
    window.__answers.clips_microphones = { ok: true, value: [{ id: 'jack', name: 'Headset' }] };
  });
  const listed = (page) => page.locator('.mic select option').allTextContents();
  const scenes = [
    ['the audio page', (page) => openTask(page, '/s/voice.wav', 'audio'), '.transport .record'],
    ['the record view', async (page) => {
      await page.click('[data-view="home"] .tools button:has-text("Record voice")');
      await page.waitForSelector('[data-view="record"]');
    }, 'button[aria-label="Start recording"]'],
  ];
  for (const [where, show, record] of scenes) {
    it(`is said so in ${where} before anything records, and leaves the list`, async () => {
      const opened = await start();
      const { page } = opened;
      await show(page);
      await page.locator('.mic select option[value="usb"]').waitFor({ state: 'attached' });
      await unplug(page);
      await page.click(record);
      await page.locator('[role="alert"]:has-text("Choose another one in the microphone list")').waitFor();
      assert.deepEqual(await posted(page, 'record_start'), [], 'nothing records');
      assert.deepEqual(await listed(page), ['System default', 'Headset']);
      assert.equal(await page.locator('.mic select').evaluate((el) => el.selectedIndex), -1, 'no microphone shows as chosen');
      assert.equal(await page.locator('.countdown').count(), 0);
      await finish(opened);
    });
  }

  it('is read again each time the audio page comes to the front', async () => {
    const opened = await start();
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'audio');
    await page.locator('section.page.front .mic select option[value="usb"]').waitFor({ state: 'attached' });
    await unplug(page);
    const item = (key) => page.locator('section.page.front nav.side-menu .item', { hasText: EN[key] });
    await item('ui.home.task.trim').click();
    await pageInFront(page, 'trim');
    await item('ui.home.task.audio').click();
    await pageInFront(page, 'audio');
    await page.waitForFunction(() => !document.querySelector('section.page.front .mic select option[value="usb"]'));
    assert.deepEqual(await listed(page), ['System default', 'Headset']);
    await finish(opened);
  });
});

describe('join page', () => {
  it('lists the open video first, adds videos, checks them and names the differences once each', async () => {
    const opened = await start({
      pick_files: ok(['/v/b.mp4', '/m/song.mp3', '/v/b.mp4']),
      join_check: ok([{ clip: 1, key: 'task.join.issue.fps' }, { clip: 1, key: 'task.join.issue.resolution' }, { clip: 2, key: 'task.join.issue.fps' }]),
    });
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'join');
    const front = page.locator('section.page.front');
    await front.locator('.result:has-text("Add at least two videos")').waitFor();
    await front.locator('button:has-text("Add videos")').click();
    await front.locator('.card:nth-child(2):has-text("b.mp4")').waitFor();
    assert.equal(await front.locator('.card').count(), 2, 'the same video is added once');
    await front.locator('.warning:has-text("song.mp3")').waitFor();
    await front.locator('.issues li').nth(1).waitFor();
    assert.deepEqual(await front.locator('.issues li').allTextContents(), [
      'The videos have different smoothness (frames per second).',
      'The videos have different picture sizes.',
    ]);
    await front.locator('.result:has-text("(1280×720)")').waitFor();
    const request = await requestWhere(page, (r) => r.kind === 'join');
    assert.deepEqual(request.inputs, ['/v/a.mp4', '/v/b.mp4']);
    await shot(page, 'sound-join');

    // Moving the first item down changes the first size and checks again.
    const checks = (await posted(page, 'join_check')).length;
    await front.locator('.card').first().hover();
    await front.locator('.card').first().locator('button[aria-label="Move a.mp4 down"]').click();
    await front.locator('.result:has-text("(640×480)")').waitFor();
    assert.equal((await posted(page, 'join_check')).length, checks + 1);
    await requestWhere(page, (r) => r.kind === 'join' && r.inputs[0] === '/v/b.mp4');

    await front.locator('.card').first().hover();
    await front.locator('.card').first().locator('button[aria-label="Remove b.mp4"]').click();
    await front.locator('.result:has-text("Add at least two videos")').waitFor();
    assert.equal(await front.locator('.task-frame .subtitle').textContent(), '1 video');
    await finish(opened);
  });

  it('reorders by dragging a card to its place in the wrapping row, and lets go on release', async () => {
    const opened = await start({
      pick_files: ok(['/v/b.mp4', '/v/c.mp4', '/v/d.mp4', '/v/e.mp4']),
      'analyze /v/d.mp4': ok(VIDEO),
      'analyze /v/e.mp4': ok(SMALL),
      join_check: ok([]),
    });
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'join');
    const front = page.locator('section.page.front');
    await front.locator('button:has-text("Add videos")').click();
    await front.locator('.card:nth-child(5)').waitFor();
    const names = () => front.locator('.card strong').allTextContents();
    const boxes = () => front.locator('.card').evaluateAll((cards) => cards.map((card) => card.getBoundingClientRect().toJSON()));
    const centre = (box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });
    const before = await boxes();
    assert.ok(before.at(-1).top > before[0].bottom, 'the cards wrap into a second row');
    const grip = async (index) => centre(await front.locator('.card .grip').nth(index).boundingBox());

    // A small sideways move keeps the order; the card is highlighted while held.
    const start0 = await grip(0);
    await page.mouse.move(start0.x, start0.y);
    await page.mouse.down();
    await page.mouse.move(start0.x + 2, start0.y, { steps: 2 });
    assert.deepEqual(await names(), ['a.mp4', 'b.mp4', 'c.mp4', 'd.mp4', 'e.mp4']);
    assert.equal(await front.locator('.card.dragged strong').textContent(), 'a.mp4');
    // Along the row onto the third card: the dragged card takes its place and stays held.
    await page.mouse.move(centre(before[2]).x, start0.y, { steps: 12 });
    assert.deepEqual(await names(), ['b.mp4', 'c.mp4', 'a.mp4', 'd.mp4', 'e.mp4']);
    assert.equal(await front.locator('.card.dragged strong').textContent(), 'a.mp4');
    // Down onto the card of the next row.
    await page.mouse.move(centre(before.at(-1)).x, centre(before.at(-1)).y, { steps: 12 });
    assert.deepEqual(await names(), ['b.mp4', 'c.mp4', 'd.mp4', 'e.mp4', 'a.mp4']);
    await page.mouse.up();
    await front.locator('.card.dragged').waitFor({ state: 'detached' });
    await requestWhere(page, (r) => r.kind === 'join' && r.inputs.at(-1) === '/v/a.mp4');

    // The whole card is the handle: its name and its picture drag it as well.
    for (const [part, order] of [
      ['strong', ['c.mp4', 'b.mp4', 'd.mp4', 'e.mp4', 'a.mp4']],
      ['.note', ['b.mp4', 'c.mp4', 'd.mp4', 'e.mp4', 'a.mp4']],
    ]) {
      const from = centre(await front.locator(`.card:first-child ${part}`).first().boundingBox());
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await page.mouse.move(centre(before[1]).x, centre(before[1]).y, { steps: 12 });
      await page.mouse.up();
      assert.deepEqual(await names(), order, `dragged by its ${part}`);
    }
    // A press on one of its buttons is a click, not a drag.
    await front.locator('.card').first().hover();
    const down = centre(await front.locator('.card:first-child button[aria-label="Move b.mp4 down"]').boundingBox());
    await page.mouse.move(down.x, down.y);
    await page.mouse.down();
    assert.equal(await front.locator('.card.dragged').count(), 0, 'a button press drags nothing');
    await page.mouse.up();
    assert.deepEqual(await names(), ['c.mp4', 'b.mp4', 'd.mp4', 'e.mp4', 'a.mp4']);
    await finish(opened);
  });

  it('blocks the export while the check failed', async () => {
    const opened = await start({ pick_files: ok(['/v/c.mp4']), join_check: fail('error.not_media') });
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'join');
    const front = page.locator('section.page.front');
    await front.locator('button:has-text("Add videos")').click();
    await front.locator('.result .error-text').waitFor();
    assert.equal(await front.locator('.export-bar button.start').isDisabled(), true);
    await finish(opened);
  });
});

describe('rotate page', () => {
  it('starts on 90° right with the preview turned, and re-encodes only with the switch', async () => {
    const opened = await start();
    const { page } = opened;
    await openTask(page, '/v/a.mp4', 'rotate');
    const front = page.locator('section.page.front');
    let request = await requestWhere(page, (r) => r.kind === 'rotate');
    assert.deepEqual(request, { kind: 'rotate', input: '/v/a.mp4', turn: 'right90', recode: false });
    assert.equal(await front.locator('.player').evaluate((el) => el.style.getPropertyValue('--turn')), '90deg');
    // The choice wraps around with the arrow keys.
    await front.locator('[role="radio"][aria-checked="true"]').focus();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    request = await requestWhere(page, (r) => r.kind === 'rotate' && r.turn === 'left90');
    assert.equal(await front.locator('.player').evaluate((el) => el.style.getPropertyValue('--turn')), '-90deg');
    await front.locator('button:has-text("Advanced options")').click();
    await front.locator('input.switch').check();
    await requestWhere(page, (r) => r.kind === 'rotate' && r.recode === true);
    await front.locator('.verdict:has-text("re-encoded")').waitFor();
    await shot(page, 'sound-rotate');
    await finish(opened);
  });
});

describe('voice recording view', () => {
  it('records a memo, shows the clock and meter, and opens it in the audio page', async () => {
    const opened = await start({
      record_stop: ok({ path: '/s/voice.wav', duration_s: 2.5 }),
    });
    const { page } = opened;
    await page.click('[data-view="home"] .tools button:has-text("Record voice")');
    await page.waitForSelector('[data-view="record"]');
    // The picker shows the stored microphone and saves a new choice at once.
    assert.equal(await page.locator('.mic select').inputValue(), 'usb');
    await page.locator('.mic select').selectOption('jack');
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'clips_settings_set' && m.args.settings.mic_device === 'jack'));

    await page.click('button[aria-label="Start recording"]');
    await page.waitForSelector('.clock .dot');
    await page.waitForFunction(() => window.__posted.filter((m) => m.cmd === 'record_level').length >= 2);
    assert.equal(await page.locator('.back').isDisabled(), true);
    assert.equal(await page.locator('.mic select').isDisabled(), true);
    await shot(page, 'sound-record');
    await page.click('button[aria-label="Stop"]');
    await page.waitForFunction(() => document.querySelector('section.page.front')?.dataset.page === 'audio');
    assert.deepEqual((await posted(page, 'record_start'))[0], { take: false });
    await finish(opened);
  });

  it('shows no microphone chosen for a stored one that is no longer plugged in, also once the list arrives and after a refused choice', async () => {
    const opened = await start({
      clips_settings_get: ok({ ...clipsSettings, mic_device: 'unplugged' }),
      clips_settings_set: fail('clips.error.invalid_settings'),
    }, ['clips_microphones']);
    const { page } = opened;
    await page.click('[data-view="home"] .tools button:has-text("Record voice")');
    const select = page.locator('.mic select');
    await select.waitFor();
    const chosen = () => select.evaluate((el) => [el.selectedIndex, el.value]);
    assert.deepEqual(await chosen(), [-1, '']);
    await page.waitForFunction(() => window.__held.some((h) => h.message.cmd === 'clips_microphones'));
    await page.evaluate(() => {
      const at = window.__held.findIndex((h) => h.message.cmd === 'clips_microphones');
      window.__answer(at, { ok: true, value: [{ id: 'usb', name: 'USB microphone' }, { id: 'jack', name: 'Headset' }] });
    });
    await page.locator('.mic select option[value="jack"]').waitFor({ state: 'attached' });
    await settle(page);
    assert.deepEqual(await chosen(), [-1, '']);
    assert.equal((await posted(page, 'clips_settings_set')).length, 0, 'the setting keeps its id');
    // A refused choice leaves the picker showing the stored setting again.
    await select.selectOption('jack');
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'clips_settings_set'));
    await page.waitForFunction(() => document.querySelector('.mic select').selectedIndex === -1);
    await finish(opened);
  });

  for (const [key, text] of [['record.error.busy', 'Already recording'], ['record.error.no_microphone', 'Choose another one in the microphone list']]) {
    it(`shows a failed start as an alert (${key})`, async () => {
      const opened = await start({ record_start: fail(key) });
      const { page } = opened;
      await page.click('[data-view="home"] .tools button:has-text("Record voice")');
      await page.click('button[aria-label="Start recording"]');
      await page.waitForSelector(`[role="alert"]:has-text("${text}")`);
      assert.equal(await page.locator('[data-view="record"] .mic select').count(), 1, 'the picker it points to is on the view');
      await finish(opened);
    });
  }
});
