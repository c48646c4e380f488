import './styles/app.css';
import { flushSync, mount } from 'svelte';
import App from './App.svelte';
import { announceReady } from './lib/bridge';
import { loadSystemLanguage } from './lib/i18n.svelte';

const target = document.getElementById('app');
// The first view speaks the system language: its table is in before mounting.
if (target) void loadSystemLanguage().then(() => start(target));

function start(target: HTMLElement): void {
  mount(App, { target });
  // Listeners register while mounting; only then may the host send events.
  flushSync();
  announceReady().catch((error) => console.warn('[brova] page ready:', error));
}
