import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropHandler, dropHint, holdDrop } from '../src/lib/drop';
import { onFrontKey, registerDropHandler, type PageContext } from '../src/lib/pageContext';

const releases: (() => void)[] = [];
afterEach(() => releases.splice(0).forEach((release) => release()));

describe('page context', () => {
  it('keeps each page its own drop slot, released with the page', () => {
    const join: PageContext = { name: 'join', isFront: () => false };
    const audio: PageContext = { name: 'audio', isFront: () => true };
    const toJoin = vi.fn();
    const toAudio = vi.fn();
    const releaseJoin = registerDropHandler(join, toJoin, 'ui.drop.add_clips');
    releases.push(registerDropHandler(audio, toAudio, 'ui.drop.use_track'));
    expect(dropHandler('join')).toBe(toJoin);
    expect(dropHint('audio')).toBe('ui.drop.use_track');
    expect(dropHandler('trim')).toBeNull();
    releaseJoin();
    expect(dropHandler('join')).toBeNull();
    expect(dropHandler('audio')).toBe(toAudio);
  });

  it('hands files dropped on a page still loading to its first handler, while they are wanted', async () => {
    const toJoin = vi.fn();
    expect(dropHint('join')).toBe('ui.drop.add_clips');
    holdDrop('join', ['/v/a.mp4'], () => true);
    holdDrop('join', ['/v/b.mp4'], () => true);
    releases.push(registerDropHandler({ name: 'join', isFront: () => true }, toJoin, 'ui.drop.add_clips'));
    await Promise.resolve();
    expect(toJoin).toHaveBeenCalledExactlyOnceWith(['/v/a.mp4', '/v/b.mp4']);

    // The user left the page before it loaded: the files go nowhere, now or later.
    const toAudio = vi.fn();
    holdDrop('audio', ['/v/c.mp4'], () => false);
    const release = registerDropHandler({ name: 'audio', isFront: () => true }, toAudio);
    release();
    releases.push(registerDropHandler({ name: 'audio', isFront: () => true }, toAudio));
    await Promise.resolve();
    expect(toAudio).not.toHaveBeenCalled();
  });

  it('lets keyboard shortcuts act only while the page is in front', () => {
    let front = false;
    const handler = vi.fn();
    releases.push(onFrontKey({ name: 'trim', isFront: () => front }, handler));
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's' }));
    front = true;
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 's' }));
    expect(handler).toHaveBeenCalledTimes(1);
  });
});
