// A stand-in for the desktop shell's bridge in Vitest: answers "dorv:hello" and "dorv:invoke"
// on the document the way the real bridge does, so shell.ts runs unchanged.
//
// Install it before shell.ts is imported (use vi.resetModules() and a dynamic import).

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeShell {
  calls: { name: string; args: unknown; bytes?: string }[];
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  sendBytes(channel: number, base64: string): void;
  uninstall(): void;
}

export function installFakeShell(
  label = 'main',
  handlers: Record<string, Handler> = {},
): FakeShell {
  const fire = (type: string, detail: string) =>
    document.dispatchEvent(new CustomEvent(type, { detail }));
  const hello = () => fire('dorv:welcome', JSON.stringify({ label }));
  const shell: FakeShell = {
    calls: [],
    handlers,
    emit: (event, payload) => fire('dorv:event', JSON.stringify({ event, payload })),
    sendBytes: (channel, data) => window.__dorvBytes?.(channel, data),
    uninstall: () => {
      document.removeEventListener('dorv:hello', hello);
      document.removeEventListener('dorv:invoke', onInvoke);
    },
  };
  const onInvoke = (e: Event) => {
    const m = JSON.parse(String((e as CustomEvent).detail));
    shell.calls.push({ name: m.name, args: m.args, bytes: m.bytes });
    // Answers come later, as the real bridge's do.
    // A handler may answer with a promise, to hold its answer back.
    queueMicrotask(async () => {
      const handler = shell.handlers[m.name];
      if (!handler) return fire('dorv:reply', JSON.stringify({ id: m.id, error: `Command ${m.name} not found` }));
      try {
        const value = await handler(m.args ?? {});
        if (value instanceof Uint8Array) {
          let raw = '';
          value.forEach((b) => (raw += String.fromCharCode(b)));
          fire('dorv:reply', JSON.stringify({ id: m.id, bytes: btoa(raw) }));
        } else {
          fire('dorv:reply', JSON.stringify({ id: m.id, ok: value ?? null }));
        }
      } catch (err) {
        fire('dorv:reply', JSON.stringify({ id: m.id, error: String((err as Error).message ?? err) }));
      }
    });
  };
  document.addEventListener('dorv:hello', hello);
  document.addEventListener('dorv:invoke', onInvoke);
  return shell;
}
