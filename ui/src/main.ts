// The page's start-up: route, look, title bar, view, then the update prompt of the player.
import { mount } from 'svelte';
import App from './App.svelte';
import './page.css';
import WindowBar from './lib/WindowBar.svelte';
import { startLook } from './lib/look';
import { followTheme } from './lib/themes';
import { checkLater } from './lib/update';
import { runSelftest } from './lib/optionsMenu';
import { inShell } from './lib/shell';
import { routeOf, titleOf } from './routes';

document.title = 'Varno Durav';

async function start() {
  const route = routeOf(location.hash);
  const look = await startLook();
  document.body.classList.add(look === 'classic' ? 'museum' : 'original');
  if (look === 'original') followTheme();

  const title = titleOf(route, look);
  const host = document.getElementById('app')!;
  if (title) {
    const bar = document.createElement('div');
    bar.id = 'bar';
    host.before(bar);
    if (look === 'classic') {
      document.body.classList.add('with-frame');
      const SkinFrame = (await import('./lib/SkinFrame.svelte')).default;
      mount(SkinFrame, { target: bar, props: { title } });
    } else {
      document.body.classList.add('with-bar');
      mount(WindowBar, { target: bar, props: { title, overlay: route === 'visualizer' } });
    }
  }
  mount(App, { target: host, props: { route, look } });

  if (inShell && route === 'main') {
    const answer = await runSelftest();
    if (answer === null || answer === false) checkLater();
  }
}

void start();
