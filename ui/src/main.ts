import { mount } from 'svelte';
import App from './App.svelte';
import { inShell, invoke, label } from './lib/shell';

document.title = 'Varno Durav';
mount(App, { target: document.getElementById('app')! });

// The player page asks the back end whether this start is a self-test run.
if (inShell && label === 'main') invoke('selftest').catch(() => null);
