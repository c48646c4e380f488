// The page for a keyboard and screen-reader user, in Chromium under the
// window's policy: after every move (to a page, a view, back home, after a
// start) the focus is on the new place's heading, never on the body; tiles,
// job rows and the clip share panel read each text once; and the dark
// theme's radio buttons and the cut microphone list look as they should.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { PNG, ok, pageInFront, pageSession, settle, shot } from './harness.mjs';

const session = pageSession();

const picture = {
  width: 1920, height: 1080, fps: 30, variable_fps: false, frames: null, time_base: null, pix_fmt: 'yuv420p', rotation: 0, hdr: false,
  color_transfer: null, color_primaries: null, color_space: null, sample_aspect_ratio: null, level: null, field_order: null, color_range: null,
};
const stream = (over) => ({ index: 0, kind: 'video', codec: 'h264', profile: null, bit_rate: null, language: null, title: null,
  is_default: true, is_cover: false, video: null, audio: null, ...over });
const clipInfo = {
  container: 'mov,mp4,m4a,3gp,3g2,mj2', duration_s: 64.2, start_time_s: 0, size_bytes: 48_700_000, bit_rate: null,
  streams: [stream({ video: picture }), stream({ index: 1, kind: 'audio', codec: 'aac', audio: { channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: 'fltp' } })],
};
const clipsSettings = {
  enabled: true, source: 'game', monitor_idx: 0, duration_s: 60, quality: '1080p', fps: 60, cursor: false, mic: true,
  mic_device: '', mic_volume: 100, hotkey: 'Alt+F10', folder: '/home/ana/Vídeos/Brova Clips', sound: true,
  overlay: true, start_with_windows: false,
};
const clip = {
  path: '/home/ana/Vídeos/Brova Clips/Hollow Ridge.mp4', name: 'Hollow Ridge.mp4', game: 'Hollow Ridge',
  created_at: Math.floor(Date.now() / 1000) - 60, duration_s: 60, size_bytes: 48_200_000, hevc: false,
};

function answers(language) {
  return {
    settings_get: ok({ encoder: null, language, discord_tier: 'free', report: { log: true, id: '' }, clips: clipsSettings }),
    settings_notices: ok([]),
    available_encoders: ok(['open_h264']),
    queue_list: ok([]),
    tasks_list: ok([]),
    clips_status: ok({ enabled: true, recording: true, paused: false, source: 'game', target: null, buffer_seconds: 30, buffer_mb: 12, hdr: false, error: null }),
    clips_settings_get: ok(clipsSettings),
    clips_list: ok([clip]),
    clips_microphones: ok([]),
    clips_mic_level: ok(0),
    'plugin:window|available_monitors': ok([]),
    take_open_request: ok(null),
    ui_scale: ok({ scale: 1, zoom: 1 }),
    thumbnail: ok(PNG),
    compress_presets: ok([
      { id: 'discord_free', label: 'x', size_bytes: 20_000_000, discord: 'free' },
      { id: 'custom', label: 'x', size_bytes: null, discord: null },
    ]),
    compress_plan: ok({ width: 1280, height: 720, fps: 30, resized: false, fps_reduced: false, video_bitrate: 2_345_000,
      audio_bitrate: 128_000, quality: { quality: 'good', reason: null } }),
    convert_check: ok([]),
    task_prepare: ok({ output: '/v/Holiday clip (20 MB).mp4', recodes_video: true }),
    task_start: ok(41),
    media_open: ok({ info: clipInfo, tasks: ['trim', 'compress', 'convert', 'extract_audio', 'mute', 'join', 'rotate'], plays_directly: false }),
  };
}

/** Where the focus is: the body, or a short description of the focused element and whether it is the front place's heading. */
const focus = (page) => page.evaluate(() => {
  const active = document.activeElement;
  if (!active || active === document.body) return 'body';
  const front = document.querySelector('section.page.front');
  const view = document.querySelector('[data-view]');
  if (active.tagName === 'H1' && front && !document.querySelector('.pages.hidden') && front.contains(active)) return `page heading: ${active.textContent}`;
  if (active.tagName === 'H1' && view?.contains(active)) return `view heading: ${active.textContent}`;
  return `${active.tagName.toLowerCase()}: ${active.textContent?.trim()}`;
});

async function focusIs(page, expected) {
  await page.waitForFunction(() => document.activeElement?.tagName === 'H1').catch(() => {});
  assert.equal(await focus(page), expected);
}

describe('keyboard focus', () => {
  it('lands on the heading of every page and view the keyboard moves to, and after a start', async () => {
    const opened = await session.open({ bridge: { answers: answers('en') } });
    const { page } = opened;
    await page.waitForSelector('[data-view="home"] .clips-card');

    await page.evaluate(() => window.__brovaEvent('brova://drag-drop', { paths: ['/v/Holiday clip.mp4'], position: { x: 5, y: 5 } }));
    await pageInFront(page, 'file');
    await focusIs(page, 'page heading: Holiday clip.mp4');

    // A tile taken with the keyboard: the task page's title holds the focus, and Tab goes on from there.
    await page.focus('section.page.front [data-drop-task="compress"]');
    await page.keyboard.press('Enter');
    await pageInFront(page, 'compress');
    await focusIs(page, 'page heading: Compress');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.querySelector('section.page.front').contains(document.activeElement)), true,
      'Tab from the heading stays on the page');
    await shot(page, 'keyboard-compress-focus');

    // After a start the edits are gone and the start button is off: the focus goes to the heading.
    await page.waitForFunction(() => !document.querySelector('section.page.front .export-bar button.start')?.disabled);
    await page.focus('section.page.front .export-bar button.start');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('section.page.front .figure')?.textContent === '—');
    await focusIs(page, 'page heading: Compress');

    // The side menu replaces the page.
    await page.focus('section.page.front .side-menu .item:not(.current) >> nth=0');
    const next = await page.evaluate(() => document.activeElement.textContent.trim());
    await page.keyboard.press('Enter');
    await page.waitForFunction((name) => document.querySelector('section.page.front h1')?.textContent === name
      && !document.querySelector('.pages.swap'), next);
    await focusIs(page, `page heading: ${next}`);

    // Escape goes home; the settings view from the header; Escape back.
    await page.keyboard.press('Escape');
    await page.waitForSelector('[data-view="home"] .resume');
    await focusIs(page, 'view heading: Drag a video or audio file here');
    await page.click('.bar > button:last-child');
    await page.waitForSelector('[data-view="settings"]');
    await focusIs(page, 'view heading: Settings');
    // Leaving the settings with a file open shows its pages: the file page, back at its heading.
    await page.keyboard.press('Escape');
    await pageInFront(page, 'file');
    await focusIs(page, 'page heading: Holiday clip.mp4');
    await settle(page);
    assert.deepEqual(await opened.problems(), []);
    await opened.context.close();
  });
});

describe('read by a screen reader', () => {
  it('tiles are named once and described by their hint; a job row keeps its name and state apart', async () => {
    const opened = await session.open({ bridge: { answers: answers('en') } });
    const { page } = opened;
    await page.waitForSelector('[data-view="home"]');
    await page.evaluate(() => window.__brovaEvent('brova://drag-drop', { paths: ['/v/Holiday clip.mp4'], position: { x: 5, y: 5 } }));
    await pageInFront(page, 'file');

    const cdp = await page.context().newCDPSession(page);
    // The tiles come with the file's analysis, after the page itself.
    await page.waitForFunction(() => document.querySelectorAll('section.page.front .tile').length === 6);
    const tiles = await page.$$eval('section.page.front .tile', (all) => all.map((t) => [t.dataset.dropTask, t.title]));
    // The accessibility tree follows the page's changes on its own schedule:
    // read it again until every tile is in it with its description.
    let buttons = [];
    const deadline = Date.now() + 20_000;
    do {
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      buttons = nodes.filter((n) => n.role?.value === 'button');
      if (tiles.every(([, hint]) => buttons.some((n) => n.description?.value === hint))) break;
      await new Promise((resolve) => setTimeout(resolve, 100));
    } while (Date.now() < deadline);
    for (const [screen, hint] of tiles) {
      const node = buttons.find((n) => n.description?.value === hint);
      assert.ok(node, `the ${screen} tile is described by its hint`);
      assert.ok(!node.name.value.includes(hint), `the ${screen} tile's name (${node.name.value}) does not repeat its hint`);
    }

    const task = { id: 41, kind: 'trim', input: '/v/Holiday clip.mp4', output: '/v/Holiday clip (trimmed).mp4', state: 'done', job: 7,
      recodes_video: false, retrying: false, error: null, warning: null, output_bytes: 13_800_000, target_bytes: null, via: 'copy',
      encoder: null, stalled: false };
    await page.evaluate((t) => window.__brovaEvent('task://update', t), task);
    const row = page.locator('aside.jobs .row.done');
    await row.waitFor();
    const text = (await row.locator('.main').textContent()).replace(/\s+/g, ' ').trim();
    assert.equal(text, 'Trim Holiday clip (trimmed).mp4, Done · 13.8 MB');
    const drawn = await row.locator('.main .sr-only').boundingBox();
    assert.ok(drawn.width <= 1 && drawn.height <= 1, `the separator is for assistive technology only (${JSON.stringify(drawn)})`);
    await shot(page, 'keyboard-jobs-row');
    await opened.context.close();
  });

  it('the clip share disclosure says "Share" once', async () => {
    const opened = await session.open({ locale: 'es-ES', bridge: { answers: answers('es') } });
    const { page } = opened;
    await page.locator('.bar button.badge').click();
    const item = page.locator('section.clips .list .item').first();
    await item.locator('details.send-clip summary').click();
    await item.locator('details.send-clip .send .dest').waitFor();
    const shares = await item.evaluate((li) => [...li.querySelectorAll('summary, h2, h3, strong, span, p')]
      .filter((e) => e.textContent.trim() === 'Compartir').length);
    assert.equal(shares, 1);
    await shot(page, 'keyboard-clip-share');
    await opened.context.close();
  });
});

describe('dark theme controls', () => {
  it('an unselected radio button is dark, a selected one shows the accent; a long microphone name ends in an ellipsis', async () => {
    const opened = await session.open({ colorScheme: 'dark', locale: 'es-ES', bridge: { answers: answers('es') } });
    const { page } = opened;
    await page.click('.bar > button:last-child');
    await page.waitForSelector('[data-view="settings"] input[type="radio"]');
    const radios = await page.$$eval('[data-view="settings"] input[type="radio"]', (all) => all.map((r) => {
      const style = getComputedStyle(r);
      return { checked: r.checked, appearance: style.appearance, background: style.backgroundColor, image: style.backgroundImage };
    }));
    for (const radio of radios) {
      assert.equal(radio.appearance, 'none');
      assert.notEqual(radio.background, 'rgb(255, 255, 255)');
      assert.equal(radio.image.startsWith('radial-gradient'), radio.checked);
    }
    await page.locator('[data-view="settings"] input[type="radio"]').first().scrollIntoViewIfNeeded();
    await shot(page, 'keyboard-settings-radios-dark');

    // The microphone list of the audio page: its text is cut with an ellipsis.
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__brovaEvent('brova://drag-drop', { paths: ['/v/Holiday clip.mp4'], position: { x: 5, y: 5 } }));
    await pageInFront(page, 'file');
    await page.click('section.page.front [data-drop-task="audio"]');
    await pageInFront(page, 'audio');
    const select = page.locator('section.page.front .mic select');
    await select.waitFor();
    assert.equal(await select.evaluate((s) => getComputedStyle(s).textOverflow), 'ellipsis');
    await opened.context.close();
  });
});
