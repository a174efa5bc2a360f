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
  // One import() per statement: the bundler's preload of each view's styles follows them.
  const classic = look === 'classic';
  let view: Promise<unknown>;
  if (route === 'eq' && classic) view = import('./views/eq/Equalizer.svelte');
  else if (route === 'eq') view = import('./views/eq/EqView.svelte');
  else if (route === 'playlist' && classic) view = import('./views/playlist/Playlist.svelte');
  else if (route === 'playlist') view = import('./views/playlist/PlaylistView.svelte');
  else if (route === 'library') view = import('./views/library/LibraryView.svelte');
  else if (route === 'durav') view = import('./views/durav/StationsView.svelte');
  else if (route === 'visualizer') view = import('./views/visualizer/Visualizer.svelte');
  else if (classic) view = import('./views/player/Player.svelte');
  else view = import('./views/player/PlayerOriginal.svelte');
  return view as Promise<ViewModule>;
}
