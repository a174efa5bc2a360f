import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

// The collator and dates in tests follow one locale and zone; test workers inherit these.
process.env.LANG = 'en_US.UTF-8';
process.env.TZ = 'UTC';

export default defineConfig(({ mode }) => ({
  plugins: [svelte()],
  // Tests run Svelte's browser build, so that views mount and effects run as on the page.
  ...(mode === 'test' ? { resolve: { conditions: ['browser'] } } : {}),
  base: '/',
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // CI runs these beside the end-to-end tests on a loaded machine: the first transform of a
    // view's modules alone can take seconds there. Fake timers keep the tests' own waits exact.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
}));
