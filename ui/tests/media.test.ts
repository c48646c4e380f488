import { afterEach, describe, expect, it } from 'vitest';
import {
  audioStreams, audioTrackLabel, codecName, containerName, defaultThumbnailTime, displaySize, durationAndSize,
  fileName, folderOf, mainVideoStream, orientationLabel, screenLabel, taskScreens, type Screen,
} from '../src/lib/media';
import { clipErrorText, clipStatusText, hotkeyParts } from '../src/lib/clipsText';
import { helpRows } from '../src/lib/help';
import { applyLanguage, loadLanguage, lookupKey } from '../src/lib/i18n.svelte';
import type { ClipsStatus, TaskPage } from '../src/lib/types';
import { info, stream, video } from './mediaFixtures';

const TABLES = { es: await loadLanguage('es'), en: await loadLanguage('en') };

afterEach(() => applyLanguage('en'));

const en = (key: string) => lookupKey(TABLES.en, key)!;

describe('streams', () => {
  const cover = stream({ index: 0, kind: 'video', is_cover: true, video: video() });
  const noFacts = stream({ index: 1, kind: 'video', video: null });
  const main = stream({ index: 2, kind: 'video', video: video() });
  const a1 = stream({ index: 3, kind: 'audio', audio: { channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: null } });
  const sub = stream({ index: 4, kind: 'subtitle' });
  const a2 = stream({ index: 5, kind: 'audio', language: 'spa', title: 'Comentarios', audio: { channels: 1, channel_layout: null, sample_rate: 44100, sample_fmt: null } });

  it('finds the main video past covers and streams without picture facts', () => {
    expect(mainVideoStream(info([cover, noFacts, main, a1]))).toBe(main);
    expect(mainVideoStream(info([cover, a1]))).toBeUndefined();
  });

  it('lists audio streams in file order', () => {
    expect(audioStreams(info([a2, main, a1, sub]))).toEqual([a2, a1]);
  });

  it('labels audio tracks from their facts', () => {
    expect(audioTrackLabel(a1, 0)).toBe(`${en('ui.track').replace('{n}', '1')} · Stereo`);
    expect(audioTrackLabel(a2, 1)).toBe(`${en('ui.track').replace('{n}', '2')} · Spanish · Mono · Comentarios`);
    expect(audioTrackLabel(stream({ kind: 'audio' }), 2)).toBe(en('ui.track').replace('{n}', '3'));
  });

  it.each([
    [0, 1920, 1080, 'ui.file.horizontal'],
    [90, 1080, 1920, 'ui.file.vertical'],
    [270, 1080, 1920, 'ui.file.vertical'],
    [180, 1920, 1080, 'ui.file.horizontal'],
  ])('rotation %d shows %dx%d', (rotation, width, height, orientation) => {
    const v = video({ rotation });
    expect(displaySize(v)).toEqual({ width, height });
    expect(orientationLabel(v)).toBe(en(orientation));
  });

  it('a square picture is square', () => {
    expect(orientationLabel(video({ width: 720, height: 720, rotation: 90 }))).toBe(en('ui.file.square'));
  });

  it('thumbnail time and summary', () => {
    expect(defaultThumbnailTime(info([], { duration_s: 12 }))).toBeCloseTo(1.2);
    expect(defaultThumbnailTime(info([], { duration_s: 600 }))).toBe(3);
    expect(defaultThumbnailTime(info([], { duration_s: null }))).toBe(0);
    expect(durationAndSize(info([], { duration_s: 65, size_bytes: 1_536_000 }))).toBe('1:05 · 1.5 MB');
  });
});

describe('task screens', () => {
  const VIDEO_WITH_SOUND: TaskPage[] = ['trim', 'compress', 'convert', 'extract_audio', 'mute', 'replace_audio', 'add_music', 'join', 'rotate'];
  const VIDEO_SILENT: TaskPage[] = ['trim', 'compress', 'convert', 'replace_audio', 'add_music', 'join', 'rotate'];
  const GIF: TaskPage[] = ['trim', 'compress', 'convert'];
  const SOUND_ONLY: TaskPage[] = ['trim', 'convert_audio', 'add_music', 'join'];

  it.each([
    ['video with sound', VIDEO_WITH_SOUND, ['trim', 'compress', 'convert', 'audio', 'join', 'rotate']],
    ['silent video', VIDEO_SILENT, ['trim', 'compress', 'convert', 'audio', 'join', 'rotate']],
    ['GIF', GIF, ['trim', 'compress', 'convert']],
    ['sound only', SOUND_ONLY, ['trim', 'extract', 'audio', 'join']],
    ['nothing', [], []],
  ] as const)('%s', (_label, pages, screens) => {
    expect(taskScreens(pages)).toEqual(screens);
  });

  it.each([
    ['audio', VIDEO_WITH_SOUND, 'ui.home.task.audio', 'ui.home.hint.audio'],
    ['audio', VIDEO_SILENT, 'ui.home.task.audio', 'ui.home.hint.audio_add'],
    ['trim', VIDEO_SILENT, 'ui.home.task.trim', 'ui.home.hint.trim'],
    ['extract', SOUND_ONLY, 'ui.home.task.convert_audio', 'ui.home.hint.convert_audio'],
    ['audio', SOUND_ONLY, 'ui.home.task.audio', 'ui.home.hint.audio_track'],
    ['join', SOUND_ONLY, 'ui.home.task.join', 'ui.home.hint.join_audio'],
    ['join', VIDEO_WITH_SOUND, 'ui.home.task.join', 'ui.home.hint.join'],
    ['rotate', VIDEO_WITH_SOUND, 'ui.home.task.rotate', 'ui.home.hint.rotate'],
  ] as const)('%s of %o is named %s, hinted %s', (screen, pages, name, hint) => {
    expect(screenLabel(screen, pages)).toEqual({ name, hint });
  });

  it('every screen of every page list has texts in both tables', () => {
    for (const pages of [VIDEO_WITH_SOUND, VIDEO_SILENT, GIF, SOUND_ONLY]) {
      for (const screen of taskScreens(pages) as Screen[]) {
        const { name, hint } = screenLabel(screen, pages);
        for (const table of [TABLES.es, TABLES.en]) {
          expect(lookupKey(table, name), name).toBeTypeOf('string');
          expect(lookupKey(table, hint), hint).toBeTypeOf('string');
        }
      }
    }
  });
});

describe('names', () => {
  it.each([
    ['matroska,webm', '/v/a.webm', 'WebM'],
    ['matroska,webm', '/v/a.mkv', 'MKV'],
    ['matroska,webm', '/v/noext', 'MKV'],
    ['mov,mp4,m4a,3gp,3g2,mj2', '/v/A.MP4', 'MP4'],
    ['mov,mp4,m4a,3gp,3g2,mj2', '/v/song.m4a', 'M4A'],
    ['mov,mp4,m4a,3gp,3g2,mj2', '/v/clip.mov', 'MOV'],
    ['mov,mp4,m4a,3gp,3g2,mj2', '/v/x.qt', 'MOV'],
    ['mpegts', '/v/a.ts', 'MPEGTS'],
    ['mp3', '/v/a', 'MP3'],
  ])('container %s of %s is %s', (format, path, name) => {
    expect(containerName(format, path)).toBe(name);
  });

  it.each([
    ['h264', 'H.264'],
    ['hevc', 'HEVC (H.265)'],
    ['eac3', 'Dolby Digital Plus'],
    ['subrip', 'SRT'],
    ['mjpeg', 'MJPEG'],
    ['toString', 'TOSTRING'],
    [null, 'Unknown'],
  ])('codec %s is %s', (codec, name) => {
    expect(codecName(codec)).toBe(name);
  });

  it.each([
    ['C:\\Videos\\a.mp4', 'a.mp4', 'C:\\Videos'],
    ['/home/ana/Vídeos/a b.mp4', 'a b.mp4', '/home/ana/Vídeos'],
    ['a.mp4', 'a.mp4', 'a.mp4'],
    ['/a.mp4', 'a.mp4', '/'],
    ['dir/', '', 'dir'],
  ])('%s: file %s, folder %s', (path, name, folder) => {
    expect(fileName(path)).toBe(name);
    expect(folderOf(path)).toBe(folder);
  });
});

describe('clip recorder texts', () => {
  const base: ClipsStatus = {
    enabled: true, recording: false, paused: false, source: 'game', target: null,
    buffer_seconds: 0, buffer_mb: 0, hdr: false, error: null,
  };

  it.each([
    [{ enabled: false, error: 'clips.error.busy' }, en('ui.clips.state.off')],
    [{ error: 'clips.error.hotkey_taken', paused: true }, en('clips.error.hotkey_taken')],
    [{ error: 'clips.error.not_a_key' }, en('ui.clips.error.generic')],
    [{ paused: true, recording: true }, en('ui.clips.state.paused')],
    [{ recording: true, target: 'Juego <b>' }, en('ui.clips.state.recording_target').replace('{target}', 'Juego <b>')],
    [{ recording: true }, en('ui.clips.state.recording')],
    [{ source: 'game' }, en('ui.clips.state.waiting_game')],
    [{ source: 'monitor' }, en('ui.clips.state.starting')],
  ] as [Partial<ClipsStatus>, string][])('%o reads %s', (over, text) => {
    expect(clipStatusText({ ...base, ...over })).toBe(text);
  });

  it('a clip error with text keeps it; free text without a key shows the generic error', () => {
    expect(clipErrorText('clips.error.busy')).toBe(en('clips.error.busy'));
    expect(clipErrorText('algo salió mal')).toBe(en('ui.clips.error.generic'));
  });

  it.each([
    ['Ctrl+Alt+F9', ['Ctrl', 'Alt', 'F9']],
    ['Ctrl + Shift + F10', ['Ctrl', 'Shift', 'F10']],
    ['  F9 ', ['F9']],
    ['Ctrl++', ['Ctrl']],
    ['', []],
  ])('hotkey %s has caps %o', (text, parts) => {
    expect(hotkeyParts(text)).toEqual(parts);
  });

  it('the help rows end with the clip hotkey only when it has parts', () => {
    expect(helpRows('Ctrl + Shift + F10').at(-1)).toEqual({ keys: ['Ctrl', 'Shift', 'F10'], text: 'ui.help.clip' });
    expect(helpRows('').map((r) => r.text)).not.toContain('ui.help.clip');
    expect(helpRows(null)).toHaveLength(8);
    expect(helpRows('Ctrl+Alt+F9')[0]).toEqual({ keys: ['Esc', 'Alt+←'], text: 'ui.help.back' });
  });
});
