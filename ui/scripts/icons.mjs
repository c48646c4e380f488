// Builds the page's icon table from lucide-static at build time: the inner
// drawing of each SVG, whitespace squeezed, keyed by name. The outer <svg>
// attributes are shared and set by the Icon component.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';

export const ICON_NAMES = [
  'arrow-left', 'arrow-up', 'arrow-down', 'arrow-down-to-line', 'arrow-right-left',
  'chevron-down', 'chevron-up', 'chevron-right', 'refresh-cw', 'rotate-cw', 'rotate-ccw',
  'shrink', 'maximize', 'minimize',
  'play', 'pause', 'film', 'video', 'music', 'audio-lines', 'volume-2', 'volume-x', 'mic',
  'image-off', 'scissors', 'combine', 'monitor', 'gamepad-2',
  'files', 'folder', 'folder-open', 'save', 'trash-2',
  'check', 'x', 'plus', 'info', 'triangle-alert', 'clock', 'loader-circle', 'zap',
  'settings', 'keyboard', 'grip-vertical', 'panel-right-open', 'panel-right-close',
];

const require = createRequire(import.meta.url);
const iconsDir = join(dirname(require.resolve('lucide-static/package.json')), 'icons');

export function iconDrawing(name) {
  const svg = readFileSync(join(iconsDir, `${name}.svg`), 'utf8');
  const inner = svg.match(/<svg[^>]*>([\s\S]*)<\/svg>/);
  if (!inner) throw new Error(`icon ${name}: no <svg> element`);
  return inner[1].replace(/\s+/g, ' ').replace(/> </g, '><').replace(/ \/>/g, '/>').trim();
}

export function iconTable() {
  return Object.fromEntries(ICON_NAMES.map((name) => [name, iconDrawing(name)]));
}

export function iconModuleSource() {
  return `export default ${JSON.stringify(iconTable())};\n`;
}
