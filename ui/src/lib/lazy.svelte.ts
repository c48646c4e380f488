// Views and pages that the first view does not show are separate modules,
// fetched from the page's own origin the first time they are shown: the
// start parses and runs only what it puts on screen.
import type { Component } from 'svelte';

export class LazyComponent<C extends Component<any>> {
  #load: () => Promise<{ default: C }>;
  #loading: Promise<C> | null = null;
  #component = $state<C | null>(null);

  constructor(load: () => Promise<{ default: C }>) {
    this.#load = load;
  }

  /** The component once its module is in (reactive); the first call starts loading it. */
  get(): C | null {
    if (this.#component === null) this.load().catch(() => {});
    return this.#component;
  }

  /** Loads the module once; a failed load is tried again at the next call. */
  load(): Promise<C> {
    this.#loading ??= this.#load().then(
      (module) => (this.#component = module.default),
      (error: unknown) => {
        this.#loading = null;
        console.error('[brova] a part of the page did not load:', error);
        throw error;
      },
    );
    return this.#loading;
  }
}
