import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig, type Plugin } from 'vitest/config';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';

// Outside the shell the page draws the built-in skin from /assets/skins/dorv-default/: the dev
// server answers those addresses from the program's resource folder.
const SKINS = fileURLToPath(new URL('../resources/skins/', import.meta.url));
const builtinSkin = (): Plugin => ({
  name: 'builtin-skin',
  configureServer(server) {
    server.middlewares.use('/assets/skins/', (req, res, next) => {
      const name = decodeURIComponent((req.url ?? '').split('?')[0]).replace(/^\/+/, '');
      if (!/^dorv-default\/[a-z_]+\.(png|txt)$/.test(name)) return next();
      readFile(SKINS + name).then(
        (data) => {
          res.setHeader('Content-Type', name.endsWith('.png') ? 'image/png' : 'text/plain; charset=utf-8');
          res.end(data);
        },
        () => next(),
      );
    });
  },
});

// The collator and dates in tests follow one locale and zone; test workers inherit these.
process.env.LANG = 'en_US.UTF-8';
process.env.TZ = 'UTC';

export default defineConfig(({ mode }) => ({
  plugins: [svelte(), builtinSkin()],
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
