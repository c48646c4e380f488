// Counts how often an effect that reads `read` runs, to show what a change re-runs.
import { flushSync } from 'svelte';

export function watch(read: () => unknown): { runs: () => number; stop: () => void } {
  let runs = 0;
  const stop = $effect.root(() => {
    $effect(() => {
      read();
      runs += 1;
    });
  });
  flushSync();
  return {
    runs: () => {
      flushSync();
      return runs;
    },
    stop,
  };
}
