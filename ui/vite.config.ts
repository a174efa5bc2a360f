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

export default defineConfig({
  plugins: [svelte(), builtinSkin()],
  base: '/',
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
