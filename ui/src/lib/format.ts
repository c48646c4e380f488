// Formatting of numbers, sizes, durations, clocks and times in the page
// language. Rounding is half upward (Math.round), as the page shows it.
import { currentLanguage, translate } from './i18n.svelte';
import type { AudioInfo } from './types';

export function formatNumber(value: number, max: number): string {
  return new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: max }).format(value);
}

export function formatDecimal(value: number, digits = 2): string {
  return formatNumber(value, digits);
}

export function formatPercent(fraction: number): string {
  return new Intl.NumberFormat(currentLanguage(), { style: 'percent', maximumFractionDigits: 0 }).format(fraction);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return translate('media.unknown');
  const s = Math.round(seconds);
  const sign = s < 0 ? '-' : '';
  const total = Math.abs(s);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const secs = total % 60;
  return hours > 0 ? `${sign}${hours}:${pad2(minutes)}:${pad2(secs)}` : `${sign}${minutes}:${pad2(secs)}`;
}

// Clocks are drawn on every frame of a drag: one formatter per language, made once.
const clockFormats = new Map<string, Intl.NumberFormat>();
function clockSeconds(language: string): Intl.NumberFormat {
  let format = clockFormats.get(language);
  if (!format) {
    format = new Intl.NumberFormat(language, { minimumIntegerDigits: 2, minimumFractionDigits: 1, maximumFractionDigits: 1, useGrouping: false });
    clockFormats.set(language, format);
  }
  return format;
}

export function formatClock(seconds: number): string {
  const tenths = Math.max(0, Number.isFinite(seconds) ? Math.round(seconds * 10) : 0);
  const hours = Math.floor(tenths / 36000);
  const minutes = Math.floor((tenths % 36000) / 600);
  const secs = clockSeconds(currentLanguage()).format((tenths % 600) / 10);
  return hours > 0 ? `${hours}:${pad2(minutes)}:${secs}` : `${minutes}:${secs}`;
}

/** Between a player's position and its length: a blank on each side, on every page. */
export const READOUT_SLASH = ' / ';

/** A player's time readout: its position and its length, "0:12,3 / 1:00,0". */
export function formatReadout(time: number, length: number): string {
  return `${formatClock(time)}${READOUT_SLASH}${formatClock(length)}`;
}

export function formatRelativeTime(ms: number, now: number = Date.now()): string {
  if (!Number.isFinite(ms) || !Number.isFinite(now)) return '';
  const format = new Intl.RelativeTimeFormat(currentLanguage(), { numeric: 'auto' });
  const zeroless = (n: number) => (Object.is(n, -0) ? 0 : n);
  const minutes = zeroless(Math.round((ms - now) / 60000));
  if (Math.abs(minutes) < 60) return format.format(minutes, 'minute');
  const hours = zeroless(Math.round(minutes / 60));
  if (Math.abs(hours) < 24) return format.format(hours, 'hour');
  return format.format(zeroless(Math.round(hours / 24)), 'day');
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** Decimal units (1 MB = 1,000,000 bytes); the division stops before rounding. */
export function formatSize(bytes: number): string {
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < SIZE_UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  return `${formatNumber(value, unit === 0 ? 0 : 1)} ${SIZE_UNITS[unit]}`;
}

export function formatFps(fps: number | null | undefined, variable: boolean): string {
  if (fps === null || fps === undefined) return translate('media.unknown');
  const n = formatNumber(fps, 2);
  return variable ? translate('media.fps_variable', { fps: n }) : n;
}

export function formatRotation(degrees: number): string {
  return degrees === 0 ? translate('media.rotation_none') : `${degrees}°`;
}

export function formatChannels(audio: AudioInfo): string {
  if (audio.channels === 1) return translate('media.mono');
  if (audio.channels === 2) return translate('media.stereo');
  return audio.channel_layout ?? String(audio.channels);
}

export function formatSampleRate(hz: number): string {
  return `${formatNumber(hz / 1000, 1)} kHz`;
}

/** The language's own name for a language code; the code when it has none. */
export function languageName(code: string): string {
  if (!code) return code;
  try {
    return new Intl.DisplayNames(currentLanguage(), { type: 'language' }).of(code) ?? code;
  } catch {
    return code;
  }
}
