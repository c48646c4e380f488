import { afterEach, describe, expect, it } from 'vitest';
import {
  formatChannels, formatClock, formatDecimal, formatDuration, formatFps, formatNumber, formatPercent,
  formatRelativeTime, formatRotation, formatSampleRate, formatSize, languageName,
} from '../src/lib/format';
import { applyLanguage, type PageLanguage } from '../src/lib/i18n.svelte';

afterEach(() => applyLanguage('en'));

function inLanguage<T>(language: PageLanguage, run: () => T): T {
  applyLanguage(language);
  return run();
}

// Intl puts a no-break space before "%" in Spanish.
const nbsp = (text: string) => text.replace(/\u00a0/g, ' ');

describe('numbers', () => {
  it.each([
    ['en', () => formatNumber(1234.567, 2), '1,234.57'],
    ['es', () => formatNumber(12345.5, 1), '12.345,5'],
    ['en', () => formatDecimal(2.5), '2.5'],
    ['es', () => formatDecimal(1.005, 1), '1'],
    ['en', () => formatPercent(0.425), '43%'],
    ['es', () => formatPercent(1), '100 %'],
    ['en', () => formatSampleRate(44100), '44.1 kHz'],
    ['es', () => formatSampleRate(48000), '48 kHz'],
    ['es', () => formatSampleRate(22050), '22,1 kHz'],
  ] as const)('%s case %#', (language, run, expected) => {
    expect(nbsp(inLanguage(language, run))).toBe(expected);
  });
});

describe('formatSize', () => {
  it.each([
    ['en', 0, '0 B'],
    ['en', 999, '999 B'],
    ['en', 1000, '1 KB'],
    ['en', 1_536_000, '1.5 MB'],
    ['es', 1_536_000, '1,5 MB'],
    ['en', 999_950, '1,000 KB'],
    ['en', 25_000_000, '25 MB'],
    ['en', 4_300_000_000, '4.3 GB'],
    ['en', 2_000_000_000_000_000, '2,000 TB'],
  ] as const)('%s: %d bytes is %s', (language, bytes, expected) => {
    expect(inLanguage(language, () => formatSize(bytes))).toBe(expected);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0:00'],
    [59.4, '0:59'],
    [59.5, '1:00'],
    [61, '1:01'],
    [3599.4, '59:59'],
    [3600, '1:00:00'],
    [3725, '1:02:05'],
    [36000, '10:00:00'],
  ])('%d s is %s', (seconds, expected) => {
    expect(formatDuration(seconds)).toBe(expected);
  });

  it.each([null, undefined, Number.NaN, Number.POSITIVE_INFINITY])('%s is unknown in the page language', (value) => {
    expect(inLanguage('en', () => formatDuration(value))).toBe('Unknown');
    expect(inLanguage('es', () => formatDuration(value))).toBe('Desconocido');
  });
});

describe('formatClock', () => {
  it.each([
    ['en', 65.04, '1:05.0'],
    ['es', 65.04, '1:05,0'],
    ['en', 3725.34, '1:02:05.3'],
    ['en', -2, '0:00.0'],
    ['en', 0.05, '0:00.1'],
    ['en', 59.96, '1:00.0'],
    ['en', 600, '10:00.0'],
    ['en', 36000, '10:00:00.0'],
    ['es', 3600.25, '1:00:00,3'],
  ] as const)('%s: %d s is %s', (language, seconds, expected) => {
    expect(inLanguage(language, () => formatClock(seconds))).toBe(expected);
  });
});

describe('formatRelativeTime', () => {
  const now = Date.UTC(2026, 11, 13, 12, 0, 0);
  const minutes = (n: number) => now + n * 60_000;
  it.each([
    ['en', minutes(-90), '1 hour ago'],
    ['es', minutes(-90), 'hace 1 hora'],
    ['en', now, 'this minute'],
    ['es', now, 'este minuto'],
    ['en', minutes(-0.4), 'this minute'],
    ['en', minutes(-30 * 60), 'yesterday'],
    ['es', minutes(-30 * 60), 'ayer'],
    ['en', minutes(-5), '5 minutes ago'],
    ['en', minutes(-59), '59 minutes ago'],
    ['en', minutes(-60), '1 hour ago'],
    ['en', minutes(-23 * 60), '23 hours ago'],
    ['en', minutes(-72 * 60), '3 days ago'],
    ['en', minutes(120), 'in 2 hours'],
  ] as const)('%s: %d reads %s', (language, ms, expected) => {
    expect(inLanguage(language, () => formatRelativeTime(ms, now))).toBe(expected);
  });

  it('is empty for a moment that is not finite', () => {
    expect(formatRelativeTime(Number.NaN, now)).toBe('');
    expect(formatRelativeTime(Number.POSITIVE_INFINITY)).toBe('');
  });
});

describe('media facts', () => {
  it.each([
    ['en', () => formatFps(29.97, false), '29.97'],
    ['es', () => formatFps(29.97, false), '29,97'],
    ['en', () => formatFps(30, true), '30 (variable)'],
    ['en', () => formatFps(null, false), 'Unknown'],
    ['en', () => formatRotation(0), 'None'],
    ['es', () => formatRotation(0), 'Ninguna'],
    ['en', () => formatRotation(90), '90°'],
    ['en', () => formatChannels({ channels: 1, channel_layout: 'mono', sample_rate: 48000, sample_fmt: null }), 'Mono'],
    ['es', () => formatChannels({ channels: 2, channel_layout: 'stereo', sample_rate: 48000, sample_fmt: null }), 'Estéreo'],
    ['en', () => formatChannels({ channels: 6, channel_layout: '5.1(side)', sample_rate: 48000, sample_fmt: null }), '5.1(side)'],
    ['en', () => formatChannels({ channels: 6, channel_layout: null, sample_rate: 48000, sample_fmt: null }), '6'],
    ['en', () => languageName('spa'), 'Spanish'],
    ['es', () => languageName('eng'), 'inglés'],
    ['en', () => languageName('not a code'), 'not a code'],
    ['en', () => languageName(''), ''],
  ] as const)('%s case %#', (language, run, expected) => {
    expect(inLanguage(language, run)).toBe(expected);
  });
});
