// The compress page's destinations and verdict, as pure functions of the
// native answers and the page state.
import { formatNumber } from './format';
import type { CompressPlanResult, SizePreset } from './types';

export const MEGABYTE = 1_000_000;
export const customDefaultMb = 50;
export const planDelay = 200;
export const CUSTOM_ID = 'custom';

/** The destinations the page offers: the tier's Discord one and the custom size, in the order received. */
export function shownDestinations(presets: readonly SizePreset[]): SizePreset[] {
  return presets.filter((p) => p.discord !== null || p.id === CUSTOM_ID);
}

/** The bytes a typed custom size asks for; 0 when it asks for nothing. */
export function customBytes(megabytes: number | null | undefined): number {
  if (typeof megabytes !== 'number' || !Number.isFinite(megabytes) || megabytes <= 0) return 0;
  return Math.max(1, Math.round(megabytes)) * MEGABYTE;
}

/** The target of a destination id; 0 for none. */
export function presetBytes(destinations: readonly SizePreset[], id: string, customMb: number | null | undefined): number {
  const destination = destinations.find((d) => d.id === id);
  if (!destination) return 0;
  if (destination.id === CUSTOM_ID) return customBytes(customMb);
  return destination.size_bytes ?? 0;
}

/** The destination chosen when nothing else is: the first with a tier, else the custom one. */
export function defaultDestination(destinations: readonly SizePreset[]): SizePreset | null {
  return destinations.find((d) => d.discord !== null) ?? destinations.find((d) => d.id === CUSTOM_ID) ?? null;
}

/** Which destination a wanted target selects, and the custom size that goes with it. */
export function selectionFor(
  destinations: readonly SizePreset[],
  wanted: number | null,
): { selected: string; customMb: number | null } {
  const exact = wanted !== null ? destinations.find((d) => d.size_bytes !== null && d.size_bytes === wanted) : undefined;
  if (exact) return { selected: exact.id, customMb: null };
  if (wanted !== null && destinations.some((d) => d.id === CUSTOM_ID)) {
    return { selected: CUSTOM_ID, customMb: Math.max(1, Math.round(wanted / MEGABYTE)) };
  }
  return { selected: '', customMb: null };
}

/**
 * The way up from a target: the smallest shown destination larger than it
 * that still makes the file smaller, or else (when the next one is not below
 * the file's size) that the file already fits in that one as it is.
 */
export type WayUp = { offer: SizePreset } | { fitsIn: number } | null;

export function biggerDestination(destinations: readonly SizePreset[], target: number, fileBytes: number | null): WayUp {
  const larger = destinations.filter((d) => d.size_bytes !== null && d.size_bytes > target);
  larger.sort((a, b) => a.size_bytes! - b.size_bytes!);
  const next = larger[0];
  if (!next) return null;
  if (fileBytes === null || next.size_bytes! < fileBytes) return { offer: next };
  return { fitsIn: next.size_bytes! };
}

export interface Text {
  key: string;
  params?: Record<string, string | number>;
}

/** The reason of a plan's quality, or null when it gives none. */
export function reasonText(plan: CompressPlanResult): Text | null {
  const { quality, reason } = plan.quality;
  if (reason === 'resolution') {
    return { key: 'task.compress.quality.reason.resolution', params: { height: Math.min(plan.width, plan.height) } };
  }
  if (reason === 'fps') return { key: 'task.compress.quality.reason.fps', params: { fps: formatNumber(plan.fps, 0) } };
  if (reason === 'bitrate') return { key: `task.compress.quality.reason.bitrate_${quality}` };
  return null;
}

/** What the output will look like: the picture size, and the frame rate when something was lowered. */
export function resultText(plan: CompressPlanResult): Text {
  const size = `${plan.width}×${plan.height}`;
  return plan.resized || plan.fps_reduced
    ? { key: 'task.compress.result_reduced', params: { size, fps: formatNumber(plan.fps, 2) } }
    : { key: 'task.compress.result_same', params: { size } };
}

/** Whether the verdict offers ways out (trim, a bigger destination). */
export function suggestsWayOut(plan: CompressPlanResult): boolean {
  return plan.quality.quality === 'noticeable' || plan.resized;
}

/** Kilobits per second as the Advanced line shows them; "—" for none. */
export function kilobits(bitsPerSecond: number | null): string {
  return bitsPerSecond === null ? '—' : formatNumber(bitsPerSecond / 1000, 0);
}
