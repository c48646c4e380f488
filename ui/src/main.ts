import './styles/app.css';
import { flushSync, mount } from 'svelte';
import App from './App.svelte';
import { announceReady } from './lib/bridge';

const target = document.getElementById('app');
if (target) {
  mount(App, { target });
  // Listeners register while mounting; only then may the host send events.
  flushSync();
  announceReady().catch((error) => console.warn('[brova] page ready:', error));
}
