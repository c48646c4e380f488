// The icon set: inner drawings on a 24-unit grid, generated at build time.
import drawings from 'virtual:brova-icons';

export const ICONS: Readonly<Record<string, string>> = drawings;

export function iconDrawing(name: string): string {
  return Object.hasOwn(ICONS, name) ? ICONS[name] : '';
}
