import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fileURLToPath } from 'node:url';
import { iconModuleSource } from './scripts/icons.mjs';

const here = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// The icon table is generated from lucide-static while building (no file is
// written, so parallel builds from several build folders do not race).
function brovaIcons() {
  const id = 'virtual:brova-icons';
  return {
    name: 'brova-icons',
    resolveId: (source: string) => (source === id ? '\0' + id : null),
    load: (source: string) => (source === '\0' + id ? iconModuleSource() : null),
  };
}

export default defineConfig(({ mode }) => {
  const gallery = mode === 'gallery';
  return {
    plugins: [svelte(), brovaIcons()],
    resolve: {
      // One set of locale tables for the native side and the page.
      alias: { $locales: here('../locales') },
    },
    build: {
      outDir: gallery
        ? (process.env.BROVA_GALLERY_OUT ?? 'gallery-dist')
        : (process.env.BROVA_PAGE_OUT ?? 'dist'),
      emptyOutDir: true,
      // One entry script and one style sheet, nothing inlined into the page
      // file (the window's policy refuses inline script and style); views
      // that the first view does not show are modules of their own, loaded
      // from the same origin when first shown.
      cssCodeSplit: false,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      reportCompressedSize: false,
      rolldownOptions: {
        input: gallery ? here('gallery.html') : here('index.html'),
        output: {
          entryFileNames: 'assets/index-[hash:8].js',
          chunkFileNames: 'assets/[name]-[hash:8].js',
          assetFileNames: 'assets/index-[hash:8][extname]',
        },
      },
    },
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.ts'],
      setupFiles: ['tests/setup.ts'],
      // CI runs this beside the whole native suite: one worker at a time starts
      // in time on a busy machine, and a slow answer is not a failure.
      maxWorkers: 1,
      testTimeout: 30_000,
    },
    // Component tests need Svelte's browser build, not the server one.
    ...(process.env.VITEST ? { resolve: { alias: { $locales: here('../locales') }, conditions: ['browser'] } } : {}),
  };
});
