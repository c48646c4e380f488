// The clips view, the clip viewer, the clip settings tab and the settings
// view in the built page with a fake native side.
import assert from 'node:assert/strict';
import { before, describe, it } from 'node:test';
import { fail, ok, pageSession, settle, shot } from './harness.mjs';

const session = pageSession();

const NOW = Math.floor(Date.now() / 1000);
const clipsSettings = {
  enabled: true, source: 'game', monitor_idx: 0, duration_s: 60, quality: '1080p', fps: 60, cursor: false, mic: true,
  mic_device: '', mic_volume: 150, hotkey: 'Alt+F10', folder: '/home/ana/Vídeos/Brova Clips', sound: true,
  overlay: true, start_with_windows: false,
};
const clipsStatus = {
  enabled: true, recording: true, paused: false, source: 'game', target: 'Hollow Ridge', buffer_seconds: 42,
  buffer_mb: 310.2, hdr: true, error: null,
};
const clips = [
  { path: '/home/ana/Vídeos/Brova Clips/Hollow Ridge 2026-12-13 10-02-11.mp4', name: 'Hollow Ridge 2026-12-13 10-02-11.mp4',
    game: 'Hollow Ridge', created_at: NOW - 120, duration_s: 60, size_bytes: 48_200_000, hevc: false },
  { path: '/home/ana/Vídeos/Brova Clips/Escritorio 2026-12-12 22-40-03.mp4', name: 'Escritorio 2026-12-12 22-40-03.mp4',
    game: null, created_at: NOW - 40_000, duration_s: 30, size_bytes: 21_000_000, hevc: true },
];
const settings = {
  encoder: null, language: 'system', discord_tier: 'free', report: { log: true, id: '' }, clips: clipsSettings,
};
const info = {
  path: clips[0].path, size_bytes: 48_200_000, duration_s: 60, format: 'mov,mp4,m4a,3gp,3g2,mj2', bit_rate: 6_000_000,
  streams: [{ index: 0, kind: 'video', codec: 'h264', video: { width: 1920, height: 1080, rotation: 0, fps: 60 } }],
};

function answers(extra = {}) {
  return {
    settings_get: ok(settings),
    settings_notices: ok([]),
    available_encoders: ok(['open_h264']),
    clips_status: ok(clipsStatus),
    clips_settings_get: ok(clipsSettings),
    clips_list: ok(clips),
    clips_microphones: ok([{ id: 'alsa_input.usb', name: 'USB Microphone' }]),
    clips_mic_level: ok(0.3),
    'plugin:window|available_monitors': ok([
      { name: 'DP-1', position: { x: 0, y: 0 }, size: { width: 2560, height: 1440 }, scaleFactor: 1 },
      { name: 'HDMI-1', position: { x: 2560, y: 0 }, size: { width: 1920, height: 1080 }, scaleFactor: 1 },
    ]),
    compress_presets: ok([{ id: 'discord', label: 'Discord', size_bytes: 10_000_000, discord: 'free' }]),
    report_email: ok('soporte@brova.example'),
    report_text: ok('Informe de soporte de Brova\nIdentificador: BRV-4K7Q-2M\nSistema: Linux\n'),
    media_peek: ok({ info, tasks: [], plays_directly: true }),
    ...extra,
  };
}

// Chromium knows no brova-asset scheme and refuses to load media from it;
// the window's web view serves it. Only the viewer's player asks for media.
const ASSET_MEDIA = /media-src blocked brova-asset|Loading media from\s+'brova-asset:/;

async function assertClean(opened, { media = false } = {}) {
  await settle(opened.page);
  const problems = await opened.problems();
  assert.deepEqual(media ? problems.filter((p) => !ASSET_MEDIA.test(p)) : problems, []);
}

const posted = (page, cmd) => page.evaluate((name) => window.__posted.filter((m) => m.cmd === name), cmd);

async function openClips(options = {}) {
  const opened = await session.open({ ...options, bridge: { answers: answers(options.extra) } });
  // The header's badge leads to the clips view while the recorder is on.
  await opened.page.locator('.bar button.badge').click();
  await opened.page.locator('section.clips').waitFor();
  return opened;
}

describe('clips view', () => {
  for (const [scheme, locale] of [['dark', 'en-US'], ['light', 'en-US'], ['dark', 'es-ES'], ['light', 'es-ES']]) {
    it(`shows the recorder and the recent clips (${scheme}, ${locale})`, async () => {
      const opened = await openClips({ colorScheme: scheme, locale });
      const { page } = opened;
      const items = page.locator('.list .item');
      await items.first().waitFor();
      assert.equal(await items.count(), 2);
      assert.equal((await items.nth(0).locator('.clip-name').textContent()).trim(), 'Hollow Ridge');
      assert.equal((await items.nth(1).locator('.clip-name').textContent()).trim(), clips[1].name);
      assert.ok(await page.locator('.state .lamp.on').isVisible());
      assert.equal((await page.locator('.state .tag').textContent()).trim(), 'HDR');
      assert.deepEqual(await page.locator('.state kbd').allTextContents(), ['Alt', 'F10']);
      // The meter moves while the microphone records on this tab.
      await page.waitForFunction(() => parseFloat(document.querySelector('.meter .fill').style.width) > 50);
      await shot(page, `clips-recent-${scheme}-${locale}`);

      await page.locator('[role="radiogroup"] [role="radio"]').nth(1).click();
      await page.locator('.group').first().waitFor();
      await shot(page, `clips-settings-${scheme}-${locale}`);
      await assertClean(opened);
      await opened.context.close();
    });
  }

  it('turning the recorder off shows the introduction above the unchanged list', async () => {
    const opened = await openClips();
    const { page } = opened;
    await page.locator('.list .item').first().waitFor();
    await page.locator('label.power input').uncheck();
    await page.locator('.hero').waitFor();
    assert.equal((await posted(page, 'clips_settings_set')).at(-1).args.settings.enabled, false);
    assert.equal(await page.locator('.state').count(), 0);
    assert.equal(await page.locator('.list .item').count(), 2);
    assert.match(await page.locator('label.power').textContent(), /Clips off/);
    await shot(page, 'clips-off');
    await assertClean(opened);
    await opened.context.close();
  });

  it('after a refused change every switch and select shows the stored settings again', async () => {
    const stored = { ...clipsSettings, source: 'monitor', monitor_idx: 1, mic_device: 'alsa_input.usb' };
    const opened = await openClips({ extra: { clips_settings_get: ok(stored), clips_settings_set: fail('clips.error.invalid_settings') } });
    const { page } = opened;
    const refusals = async (n) => page.waitForFunction((count) => window.__posted.filter((m) => m.cmd === 'clips_settings_set').length === count, n);
    const notice = page.locator('.notice:has-text("can\'t be used")');
    const power = page.locator('label.power input');
    const mic = page.locator('.panel.mic');
    await mic.locator('select option[value="alsa_input.usb"]').waitFor({ state: 'attached' });

    await power.click();
    await refusals(1);
    await notice.waitFor();
    assert.equal(await power.isChecked(), true);
    assert.match(await page.locator('label.power').textContent(), /Clips on/);
    await mic.locator('input[role="switch"]').click();
    await refusals(2);
    await page.waitForFunction(() => document.querySelector('.panel.mic input[role="switch"]').checked);
    await mic.locator('select').selectOption('');
    await refusals(3);
    await page.waitForFunction(() => document.querySelector('.panel.mic select').value === 'alsa_input.usb');

    await page.locator('[role="radio"]:has-text("Settings")').click();
    const sound = page.locator('label.row:has-text("Sound when saving") input');
    await sound.click();
    await refusals(4);
    await page.waitForFunction(() => [...document.querySelectorAll('label.row')].find((row) => /Sound when saving/.test(row.textContent)).querySelector('input').checked);
    const monitor = page.locator('select[aria-label="Screen"]');
    await monitor.selectOption('0');
    await refusals(5);
    await page.waitForFunction(() => document.querySelector('select[aria-label="Screen"]').value === '1');
    await assertClean(opened);
    await opened.context.close();
  });

  it('watches a clip in the viewer; Escape closes the viewer, not the view', async () => {
    const opened = await openClips();
    const { page } = opened;
    await page.locator('.list .item .thumb').first().click();
    const viewer = page.locator('[role="dialog"].viewer');
    await viewer.waitFor();
    assert.equal(await viewer.getAttribute('aria-label'), clips[0].name);
    await viewer.locator('.mini').waitFor();
    // The box keeps the clip's shape with room for the player's controls.
    const box = await viewer.locator('.fit').boundingBox();
    assert.ok(Math.abs(box.width / (box.height - 56) - 16 / 9) < 0.02, JSON.stringify(box));
    await shot(page, 'clips-viewer');
    assert.deepEqual((await posted(page, 'media_peek')).map((m) => m.args.path), [clips[0].path]);
    assert.equal((await posted(page, 'media_open')).length, 0);
    await page.keyboard.press('Escape');
    await viewer.waitFor({ state: 'detached' });
    assert.ok(await page.locator('section.clips').isVisible());
    await assertClean(opened, { media: true });
    await opened.context.close();
  });

  it('captures a new hotkey from the physical keys and keeps Escape for itself', async () => {
    const opened = await openClips();
    const { page } = opened;
    await page.locator('[role="radiogroup"] [role="radio"]').nth(1).click();
    const change = page.locator('.group button:has-text("Change")').first();
    await change.click();
    await page.keyboard.down('Shift');
    await page.keyboard.press('Escape');
    await page.keyboard.up('Shift');
    assert.ok(await page.locator('section.clips').isVisible(), 'Escape while capturing does not leave the view');
    assert.equal((await posted(page, 'clips_settings_set')).length, 0);

    await change.click();
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.keyboard.press('F9');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'clips_settings_set'));
    const sent = await posted(page, 'clips_settings_set');
    assert.deepEqual(sent.map((m) => m.args.settings.hotkey), ['Ctrl+Alt+F9']);
    assert.equal(sent[0].args.settings.folder, clipsSettings.folder, 'the whole record is sent');
    await assertClean(opened);
    await opened.context.close();
  });

  it('asks before moving a clip to the trash and shows what failed', async () => {
    const opened = await openClips({ extra: { clips_trash: ok([{ path: clips[0].path, key: 'ui.clips.error.in_use' }]) } });
    const { page } = opened;
    const first = page.locator('.list .item').first();
    await first.locator('button[aria-label="Move to the trash"]').click();
    await first.locator('button.danger').click();
    await first.locator('[role="alert"]').waitFor();
    assert.match(await first.locator('[role="alert"]').textContent(), /open in another program/);
    assert.deepEqual((await posted(page, 'clips_trash')).map((m) => m.args.paths), [[clips[0].path]]);
    await assertClean(opened);
    await opened.context.close();
  });
});

describe('settings view', () => {
  for (const [scheme, locale] of [['dark', 'en-US'], ['light', 'en-US'], ['dark', 'es-ES'], ['light', 'es-ES']]) {
    it(`shows the Discord plan, language and report card (${scheme}, ${locale})`, async () => {
      const opened = await session.open({ colorScheme: scheme, locale, bridge: { answers: answers() } });
      const { page } = opened;
      await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'settings_get'));
      await page.locator('.bar button[aria-label="Settings"], .bar button[aria-label="Ajustes"]').click();
      const view = page.locator('section.settings');
      await view.waitFor();
      await page.waitForFunction(() => document.querySelector('section.settings')?.textContent.includes('10 MB'));
      assert.ok(await view.locator('.email').isVisible());
      await view.locator('button[aria-expanded]').click();
      await view.locator('pre.report').waitFor();
      await page.waitForFunction(() => document.querySelector('pre.report').textContent.includes('Identificador'));
      await page.waitForFunction(() => document.querySelector('section.settings').textContent.includes('BRV-4K7Q-2M'));
      await shot(page, `settings-${scheme}-${locale}`);
      await assertClean(opened);
      await opened.context.close();
    });
  }

  it('saves the language at once and leaves with its animation', async () => {
    const opened = await session.open({ bridge: { answers: answers() } });
    const { page } = opened;
    await page.waitForFunction(() => window.__posted.some((m) => m.cmd === 'settings_get'));
    await page.locator('.bar button[aria-label="Settings"]').click();
    await page.locator('section.settings input[value="es"]').check();
    await page.waitForFunction(() => document.documentElement.lang === 'es');
    const saved = await posted(page, 'settings_set');
    assert.equal(saved.at(-1).args.value.language, 'es');
    await page.locator('section.settings .back').click();
    await page.locator('section.settings').waitFor({ state: 'detached' });
    await assertClean(opened);
    await opened.context.close();
  });
});
