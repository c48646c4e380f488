// Window facilities the shell answers itself (not program commands):
// drag-and-drop notifications, full screen and the monitor list.
import { invoke, listen, type Release } from './bridge';
import type { Point } from './api';

export const DRAG_EVENTS = {
  enter: 'brova://drag-enter',
  over: 'brova://drag-over',
  drop: 'brova://drag-drop',
  leave: 'brova://drag-leave',
} as const;

export type DragEvent =
  | { type: 'enter'; paths: string[]; position: Point }
  | { type: 'over'; position: Point }
  | { type: 'drop'; paths: string[]; position: Point }
  | { type: 'leave' };

interface DragPayload {
  paths?: string[];
  position?: Point;
}

/** One registration for all four drag notifications; positions are physical pixels. */
export async function onDragDropEvent(handler: (event: DragEvent) => void): Promise<Release> {
  const at = (p: DragPayload | null) => p?.position ?? { x: 0, y: 0 };
  const paths = (p: DragPayload | null) => (Array.isArray(p?.paths) ? p.paths : []);
  const releases = await Promise.all([
    listen<DragPayload | null>(DRAG_EVENTS.enter, (p) => handler({ type: 'enter', paths: paths(p), position: at(p) })),
    listen<DragPayload | null>(DRAG_EVENTS.over, (p) => handler({ type: 'over', position: at(p) })),
    listen<DragPayload | null>(DRAG_EVENTS.drop, (p) => handler({ type: 'drop', paths: paths(p), position: at(p) })),
    listen(DRAG_EVENTS.leave, () => handler({ type: 'leave' })),
  ]);
  return () => releases.forEach((release) => release());
}

export interface Monitor {
  name: string;
  position: Point;
  size: { width: number; height: number };
  scaleFactor: number;
}

export function setFullscreen(on: boolean): Promise<null> {
  return invoke<null>('plugin:window|set_fullscreen', { value: on });
}

export function availableMonitors(): Promise<Monitor[]> {
  return invoke<Monitor[]>('plugin:window|available_monitors', {});
}
