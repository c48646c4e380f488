import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import MediaCard from '../src/components/MediaCard.svelte';
import { joinable, type ChooseItem } from '../src/lib/choose';
import type { FileRecord } from '../src/lib/file';
import { fileFacts, fileTags, isTall, posterAspect, streamHeading, tileScreens, tileStep } from '../src/lib/filePage';
import { pendingText, textParts } from '../src/lib/home';
import { applyLanguage, translate } from '../src/lib/i18n.svelte';
import type { MediaInfo } from '../src/lib/types';
import { clipsStore } from '../src/stores/clips.svelte';
import { forgetEditState, setMute } from '../src/stores/edit.svelte';
import { recentsStore } from '../src/stores/recents.svelte';
import ChooseView from '../src/views/ChooseView.svelte';
import FilePage from '../src/views/FilePage.svelte';
import HomeView from '../src/views/HomeView.svelte';
import { render } from './render';
import { info, stereo, stream, video } from './mediaFixtures';
import { waitFor } from './waitFor';

beforeEach(() => applyLanguage('en'));

const sound = stream({ index: 1, kind: 'audio', codec: 'aac', audio: stereo });
const picture = (over = {}) => stream({ index: 0, codec: 'h264', video: video(over) });

describe('file page facts', () => {
  it('a turned video shows its size and orientation swapped', () => {
    const turned = info([picture({ rotation: 90 }), sound], { duration_s: 75, size_bytes: 12_300_000 });
    expect(fileFacts(turned)).toEqual(['1:15', '12.3 MB', '1080×1920 Portrait']);
    expect(posterAspect(turned)).toBeCloseTo(1080 / 1920);
    expect(isTall(turned)).toBe(true);
  });

  it('a square video is not tall; an unknown length shows as unknown', () => {
    const square = info([picture({ width: 720, height: 720 })], { duration_s: null });
    expect(isTall(square)).toBe(false);
    expect(fileFacts(square)[0]).toBe('Unknown');
    expect(fileTags(square)).toEqual(['No sound']);
  });

  it('tags: HDR first, then sound; a cover picture counts as sound only', () => {
    expect(fileTags(info([picture({ hdr: true }), sound]))).toEqual(['HDR', 'With sound']);
    const cover = info([stream({ index: 0, is_cover: true, codec: 'mjpeg', video: video() }), sound]);
    expect(fileTags(cover)).toEqual(['Audio only']);
    expect(posterAspect(cover)).toBeCloseTo(16 / 9);
    expect(isTall(cover)).toBe(false);
    expect(fileFacts(cover)).toHaveLength(2);
  });

  it('large tiles first, the rest in the list order', () => {
    expect(tileScreens(['convert', 'compress', 'extract_audio', 'trim', 'mute', 'rotate'])).toEqual([
      'compress', 'trim', 'convert', 'audio', 'rotate',
    ]);
  });

  it('stream headings', () => {
    expect(streamHeading(stream({ kind: 'audio', title: 'Commentary' }))).toBe('Audio · Commentary');
    expect(streamHeading(stream({ is_cover: true }))).toBe('Cover');
    expect(streamHeading(stream({ kind: 'subtitle' }))).toBe('Subtitles');
  });

  it.each([
    ['ArrowDown', 2, 3, 0],
    ['ArrowUp', 0, 3, 2],
    ['ArrowDown', 0, 3, 1],
    ['ArrowDown', -1, 3, null],
    ['ArrowRight', 0, 3, null],
  ])('%s from tile %s of %s goes to %s', (key, index, count, next) => {
    expect(tileStep(key, index, count)).toBe(next);
  });
});

describe('home words', () => {
  it('keeps a name that looks like markup or a placeholder as plain text', () => {
    expect(textParts('ui.home.resume', 'name', '<img src=x onerror=alert(1)>.mp4')).toEqual([
      { text: 'Continue with ', value: false },
      { text: '<img src=x onerror=alert(1)>.mp4', value: true },
    ]);
    applyLanguage('es');
    expect(textParts('ui.home.resume', 'name', '{name}.mkv')).toEqual([
      { text: 'Seguir con ', value: false },
      { text: '{name}.mkv', value: true },
    ]);
  });

  it('pending counts', () => {
    expect(pendingText(1)).toBe('1 unsaved change');
    expect(pendingText(3)).toBe('3 unsaved changes');
  });
});

describe('joining from the choose list', () => {
  const item = (path: string, media: MediaInfo | null): ChooseItem => ({
    path, name: path, file: media ? { path, name: path, info: media } : null, error: media ? '' : 'error.not_media',
  });
  const v = info([picture(), sound]);
  const a = info([sound]);
  it.each([
    ['two videos and one sound', [item('v1', v), item('a1', a), item('v2', v)], ['v1', 'v2'], 'ui.multi.join'],
    ['one video and two sounds', [item('v1', v), item('a1', a), item('a2', a)], ['a1', 'a2'], 'ui.multi.join_audio'],
    ['one of each', [item('v1', v), item('a1', a)], null, null],
    ['a bad file among two videos', [item('v1', v), item('x', null), item('v2', v)], ['v1', 'v2'], 'ui.multi.join'],
  ])('%s', (_, items, paths, label) => {
    const result = joinable(items);
    expect(result?.items.map((i) => i.path) ?? null).toEqual(paths);
    expect(result?.labelKey ?? null).toBe(label);
  });
});

afterEach(() => {
  recentsStore.recents = [];
  forgetEditState('/v/<img src=x onerror=alert(1)>.mp4');
});

const record = (path: string, media: MediaInfo, tasks: FileRecord['tasks'] = ['trim', 'compress', 'convert', 'extract_audio']): FileRecord => ({
  path, name: path.split('/').pop()!, info: media, tasks, playsDirectly: true,
});

describe('file page', () => {
  it('arrow keys wrap over the tiles and leave the share panel alone', () => {
    const { target } = render(FilePage, {
      file: record('/v/a.mp4', info([picture(), sound])), onBack: vi.fn(), onPick: vi.fn(), onTask: vi.fn(), onCompress: vi.fn(),
    });
    const tiles = [...target.querySelectorAll<HTMLButtonElement>('.tile')];
    expect(tiles.map((t) => t.dataset.dropTask)).toEqual(['trim', 'compress', 'convert', 'audio']);
    expect(tiles.map((t) => t.classList.contains('wide'))).toEqual([true, true, false, false]);
    const press = (from: HTMLElement, key: string) => {
      from.focus();
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      from.dispatchEvent(event);
      return event;
    };
    press(tiles[3], 'ArrowDown');
    expect(document.activeElement).toBe(tiles[0]);
    press(tiles[0], 'ArrowUp');
    expect(document.activeElement).toBe(tiles[3]);
  });

  it('the keys do nothing on the share panel', async () => {
    const presets = [{ id: 'discord', label: 'Discord', size_bytes: 20_000_000, discord: 'free' }];
    const { target } = render(FilePage, {
      file: record('/v/a.mp4', info([picture(), sound])), onBack: vi.fn(), onPick: vi.fn(), onTask: vi.fn(), onCompress: vi.fn(),
    }, { compress_presets: () => ({ ok: true, value: presets }) });
    const share = await waitFor(() => {
      const button = target.querySelector<HTMLButtonElement>('.tasks button:not(.tile)');
      expect(button).not.toBeNull();
      return button!;
    });
    share.focus();
    const event = new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true });
    share.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(false);
    expect(document.activeElement).toBe(share);
  });

  it('the play button swaps the poster for the player; a drag marks the tile under the pointer', () => {
    const { target } = render(FilePage, {
      file: record('/v/a.mp4', info([picture(), sound])), dragging: true, dropOver: 'convert',
      onBack: vi.fn(), onPick: vi.fn(), onTask: vi.fn(), onCompress: vi.fn(),
    });
    expect(target.querySelector('.groups')?.classList.contains('dragging')).toBe(true);
    expect([...target.querySelectorAll('.tile.over')].map((t) => (t as HTMLElement).dataset.dropTask)).toEqual(['convert']);
    (target.querySelector('button.poster-play') as HTMLButtonElement).click();
    flushSync();
    expect(target.querySelector('button.poster-play')).toBeNull();
    expect(target.querySelector('.poster.playing')).not.toBeNull();
  });
});

describe('media card', () => {
  it('shows a cover without frame rate, rotation and HDR, and the stored size of a turned video', () => {
    const media = info([
      picture({ rotation: 90 }),
      stream({ index: 1, is_cover: true, codec: 'mjpeg', video: video({ width: 600, height: 600 }) }),
      stream({ index: 2, kind: 'audio', codec: 'aac', language: 'spa', audio: stereo }),
    ]);
    const { target } = render(MediaCard, { name: 'a.mp4', info: media });
    const sections = [...target.querySelectorAll('dl')].map((dl) => [...dl.querySelectorAll('dt')].map((dt) => dt.textContent));
    expect(sections).toEqual([
      ['Length', 'Format', 'Size'],
      ['Codec', 'Resolution', 'Frames per second', 'Rotation', 'HDR'],
      ['Codec', 'Resolution'],
      ['Codec', 'Channels', 'Sample rate', 'Language'],
    ]);
    expect(target.textContent).toContain('1920 × 1080');
    expect(target.textContent).toContain('Spanish');
    expect([...target.querySelectorAll('h3')].map((h) => h.textContent)).toEqual(['Video', 'Cover', 'Audio']);
  });
});

describe('home view', () => {
  const props = (current: FileRecord | null, onClose = vi.fn()) => ({
    busy: false, current, onPick: vi.fn(), onOpen: vi.fn(), onClips: vi.fn(), onResume: vi.fn(), onClose,
    onTool: vi.fn(), onRecord: vi.fn(),
  });

  it('shows the open file name as text, asks before closing with pending changes, and Stay keeps it', () => {
    const file = record('/v/<img src=x onerror=alert(1)>.mp4', info([picture(), sound]));
    setMute(file.path, true);
    const onClose = vi.fn();
    const { target } = render(HomeView, props(file, onClose));
    const name = target.querySelector('.resume-name')!;
    expect(name.textContent).toBe('<img src=x onerror=alert(1)>.mp4');
    expect(name.querySelector('img')).toBeNull();
    expect(target.querySelector('.resume .pending')?.textContent).toBe('· 1 unsaved change');
    (target.querySelector('.close-file') as HTMLButtonElement).click();
    flushSync();
    expect(target.querySelector('[role="alert"]')?.textContent).toContain('unsaved changes');
    (target.querySelector('.stay') as HTMLButtonElement).click();
    flushSync();
    expect(onClose).not.toHaveBeenCalled();
    (target.querySelector('.close-file') as HTMLButtonElement).click();
    flushSync();
    (target.querySelector('.close-anyway') as HTMLButtonElement).click();
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('closes at once without pending changes; the drop area fills the row without the recorder', () => {
    const onClose = vi.fn();
    const { target } = render(HomeView, props(record('/v/b.mp4', info([picture()])), onClose));
    (target.querySelector('.close-file') as HTMLButtonElement).click();
    expect(onClose).toHaveBeenCalledOnce();
    expect(target.querySelector('.entry')?.classList.contains('with-card')).toBe(false);
    expect(target.querySelector('.clips-card')).toBeNull();
  });

  it('keeps the recorder card\'s place while the recorder is starting, so the row does not move when it answers', () => {
    clipsStore.starting = true;
    try {
      const { target } = render(HomeView, props(null));
      const entry = target.querySelector('.entry')!;
      expect(entry.classList.contains('with-card')).toBe(true);
      expect(target.querySelector('.clips-card.reserved')?.getAttribute('aria-hidden')).toBe('true');
      clipsStore.status = {
        enabled: false, recording: false, paused: false, source: 'monitor', target: null, buffer_seconds: 0, buffer_mb: 0, hdr: false, error: null,
      } as typeof clipsStore.status;
      clipsStore.available = true;
      clipsStore.starting = false;
      flushSync();
      expect(entry.classList.contains('with-card')).toBe(true);
      expect(target.querySelector('.clips-card.reserved')).toBeNull();
      expect(target.querySelector('button.clips-card')?.textContent).toContain('Clips');
    } finally {
      clipsStore.starting = false;
      clipsStore.available = false;
      clipsStore.status = null;
    }
  });

  it('lists the recent files, newest first', () => {
    recentsStore.remember(record('/v/one.mp4', info([picture()], { duration_s: 65 })));
    recentsStore.remember(record('/v/two.mp4', info([picture()])));
    const open = props(null);
    const { target } = render(HomeView, open);
    const cards = [...target.querySelectorAll<HTMLButtonElement>('.recent')];
    expect(cards.map((c) => c.querySelector('.recent-name')?.textContent)).toEqual(['two.mp4', 'one.mp4']);
    expect(cards[1].textContent).toContain('1:05');
    cards[1].click();
    expect(open.onOpen).toHaveBeenCalledWith('/v/one.mp4');
  });
});

describe('choose view', () => {
  it('analyses each path in turn, keeps a bad one as a row and joins the others', async () => {
    const v = info([picture(), sound]);
    const onJoin = vi.fn();
    const { target, calls } = render(ChooseView, { paths: ['/v/1.mp4', '/v/x.txt', '/v/2.mp4'], onBack: vi.fn(), onOpen: vi.fn(), onJoin }, {
      analyze: (m) => (m.args.path === '/v/x.txt' ? { ok: false, error: 'error.not_media' } : { ok: true, value: v }),
    });
    expect(target.querySelector('h1')?.textContent).toBe('3 files');
    expect(target.textContent).toContain('Checking…');
    await waitFor(() => expect(target.querySelectorAll('.row')).toHaveLength(3));
    expect(calls('analyze').map((m) => m.args.path)).toEqual(['/v/1.mp4', '/v/x.txt', '/v/2.mp4']);
    const bad = target.querySelector('.row.bad')!;
    expect(bad.querySelector('.name')?.textContent).toBe('x.txt');
    expect(bad.querySelector('button')).toBeNull();
    (target.querySelector('.join') as HTMLButtonElement).click();
    expect(onJoin).toHaveBeenCalledWith(['/v/1.mp4', '/v/2.mp4']);
  });

  it('says which file is cut short, with the length that plays', async () => {
    const whole = info([picture(), sound]);
    const cut = { ...info([picture(), sound]), duration_s: 33.4, cut_short: true };
    const { target } = render(ChooseView, { paths: ['/v/1.mp4', '/v/medias.mp4'], onBack: vi.fn(), onOpen: vi.fn(), onJoin: vi.fn() }, {
      analyze: (m) => ({ ok: true, value: m.args.path === '/v/medias.mp4' ? cut : whole }),
    });
    await waitFor(() => expect(target.querySelectorAll('.row')).toHaveLength(2));
    expect([...target.querySelectorAll('.row')].map((row) => row.querySelector('.cut-short')?.textContent?.trim() ?? null))
      .toEqual([null, translate('ui.file.cut_short_length', { length: '0:33' })]);
  });
});
