import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropHandler, dropHint } from '../src/lib/drop';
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
