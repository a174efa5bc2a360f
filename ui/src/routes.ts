// Which view a window shows: the route is the location fragment, the window's label.
import type { Component } from 'svelte';

export type Route = 'main' | 'eq' | 'playlist' | 'library' | 'durav' | 'visualizer';
export type Look = 'classic' | 'original';

const ROUTES: Route[] = ['eq', 'playlist', 'library', 'durav', 'visualizer'];

export function routeOf(hash: string): Route {
  const route = hash.replace(/^#/, '');
  return (ROUTES as string[]).includes(route) ? (route as Route) : 'main';
}

/** The title bar a route gets from the page; the playlist only in the original look. */
export function titleOf(route: Route, look: Look): string | null {
  switch (route) {
    case 'library':
      return 'Varno Durav Library';
    case 'durav':
      return 'Varno Durav Stations';
    case 'visualizer':
      return 'Varno Durav Visualizer';
    case 'playlist':
      return look === 'original' ? 'Varno Durav Playlist' : null;
    default:
      return null;
  }
}

type ViewModule = { default: Component<Record<string, never>> };

/** Loads the view of a route in a look; views are loaded only when needed. */
export function loadView(route: Route, look: Look = 'original'): Promise<ViewModule> {
  const classic = look === 'classic';
  switch (route) {
    case 'eq':
      return (classic
        ? import('./views/eq/Equalizer.svelte')
        : import('./views/eq/EqView.svelte')) as Promise<ViewModule>;
    case 'playlist':
      return (classic
        ? import('./views/playlist/Playlist.svelte')
        : import('./views/playlist/PlaylistView.svelte')) as Promise<ViewModule>;
    case 'library':
    case 'durav':
    case 'visualizer':
      return import('./views/Pending.svelte') as Promise<ViewModule>;
    default:
      return (classic
        ? import('./views/player/Player.svelte')
        : import('./views/player/PlayerOriginal.svelte')) as Promise<ViewModule>;
  }
}
