import '../styles/app.css';
import { flushSync, mount } from 'svelte';
import Gallery from './Gallery.svelte';
import { announceReady } from '../lib/bridge';

const target = document.getElementById('app');
if (target) {
  mount(Gallery, { target });
  flushSync();
  announceReady().catch((error) => console.warn('[brova] page ready:', error));
}
