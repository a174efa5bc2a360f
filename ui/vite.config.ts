import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

// The collator and dates in tests follow one locale and zone; test workers inherit these.
process.env.LANG = 'en_US.UTF-8';
process.env.TZ = 'UTC';

export default defineConfig(({ mode }) => ({
  plugins: [svelte()],
  // Component tests mount views, which needs Svelte's browser build under Vitest.
  ...(mode === 'test' ? { resolve: { conditions: ['browser'] } } : {}),
  base: '/',
  // Tests run Svelte's browser build, so that effects run as on the page.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
}));
