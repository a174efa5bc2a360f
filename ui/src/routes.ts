// Which view a window shows: the route is the location fragment, the window's label.
import type { Component } from 'svelte';

export type Route = 'main' | 'eq' | 'playlist' | 'library' | 'durav' | 'visualizer';

const ROUTES: Route[] = ['eq', 'playlist', 'library', 'durav', 'visualizer'];

export function routeOf(hash: string): Route {
  const route = hash.replace(/^#/, '');
  return (ROUTES as string[]).includes(route) ? (route as Route) : 'main';
}

export const TITLES: Partial<Record<Route, string>> = {
  library: 'Varno Durav Library',
  durav: 'Varno Durav Stations',
  visualizer: 'Varno Durav Visualizer',
  playlist: 'Varno Durav Playlist',
};

type ViewModule = { default: Component<Record<string, never>> };

/** Loads the view of a route; views are loaded only when needed. */
export function loadView(route: Route): Promise<ViewModule> {
  switch (route) {
    case 'main':
      return import('./views/Main.svelte') as Promise<ViewModule>;
    default:
      return import('./views/Pending.svelte') as Promise<ViewModule>;
  }
}
