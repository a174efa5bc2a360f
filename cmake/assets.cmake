# The front-end embedded in the program. With VD_BUILD_UI, Vite builds ui/ into the build tree;
# without it a one-page placeholder is embedded, so back-end builds need no npm.
#   vd_embed_assets(<target>) adds the generated table to the target.

set(VD_ASSETS_CPP ${PROJECT_BINARY_DIR}/generated/shell/assets_table.cpp)
set(VD_UI_DIR ${PROJECT_SOURCE_DIR}/ui)

if(VD_BUILD_UI)
  find_program(VD_NPM npm REQUIRED)
  set(VD_UI_OUT ${PROJECT_BINARY_DIR}/ui-dist)
  file(GLOB_RECURSE vd_ui_inputs CONFIGURE_DEPENDS ${VD_UI_DIR}/src/* ${VD_UI_DIR}/public/*)
  list(APPEND vd_ui_inputs ${VD_UI_DIR}/index.html ${VD_UI_DIR}/package.json
       ${VD_UI_DIR}/package-lock.json ${VD_UI_DIR}/vite.config.ts ${VD_UI_DIR}/tsconfig.json)
  add_custom_command(
    OUTPUT ${VD_ASSETS_CPP}
    COMMAND sh -c "[ -d node_modules ] || ${VD_NPM} ci --no-audit --no-fund"
    COMMAND ${VD_NPM} exec --offline -- vite build --logLevel warn --outDir ${VD_UI_OUT} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -DDIR=${VD_UI_OUT} -DOUT=${VD_ASSETS_CPP} -P
            ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    WORKING_DIRECTORY ${VD_UI_DIR}
    DEPENDS ${vd_ui_inputs} ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    COMMENT "Building the front-end"
    VERBATIM)
else()
  set(VD_UI_OUT ${PROJECT_BINARY_DIR}/ui-placeholder)
  file(CONFIGURE OUTPUT ${VD_UI_OUT}/index.html @ONLY CONTENT [=[<!doctype html>
<html><head><meta charset="utf-8"><title>Varno Durav</title></head>
<body style="margin:0;background:#141414;color:#ddd;font:13px sans-serif">
<p style="padding:8px">Varno Durav (built without the front-end)</p>
<script>
(() => {
  let info = null;
  document.addEventListener('dorv:welcome', (e) => { info = JSON.parse(e.detail); }, { once: true });
  document.dispatchEvent(new CustomEvent('dorv:hello'));
  if (!info) return;
  let next = 1;
  const waiting = new Map();
  const timing = {};
  const now = () => performance.timeOrigin + performance.now();
  // Large answers come as __dorvAnswer(answer), an array's parts first.
  const settle = (r) => {
    const w = r && waiting.get(r.id);
    if (!w) return;
    if ('part' in r) { (w.parts = w.parts || []).push(r.part); return; }
    waiting.delete(r.id);
    if (r.id === 1) timing.answered = now();
    const parts = w.parts || [];
    if ('error' in r) w.reject(r.error);
    else if ((r.parts || 0) !== parts.length) w.reject('the answer reached the page cut short');
    else w.resolve('bytes' in r ? r.bytes : parts.length ? [].concat(...parts, r.ok) : r.ok);
  };
  document.addEventListener('dorv:reply', (e) => settle(JSON.parse(e.detail)));
  const listeners = new Map();
  document.addEventListener('dorv:event', (e) => {
    const m = JSON.parse(e.detail);
    for (const f of listeners.get(m.event) || []) f(m.payload);
  });
  const invoke = (name, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    if (id === 1) timing.sent = now();
    waiting.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('dorv:invoke', { detail: JSON.stringify({ id, name, args }) }));
  });
  const listen = (event, f) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(f);
    return () => listeners.get(event).delete(f);
  };
  window.__dorv = { invoke, listen, label: info.label, timing };
  window.__dorvAnswer = (r) => { settle(r); };
  invoke('selftest').catch(() => null);
})();
</script></body></html>
]=])
  add_custom_command(
    OUTPUT ${VD_ASSETS_CPP}
    COMMAND ${CMAKE_COMMAND} -DDIR=${VD_UI_OUT} -DOUT=${VD_ASSETS_CPP} -P
            ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    DEPENDS ${VD_UI_OUT}/index.html ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    VERBATIM)
endif()

function(vd_embed_assets target)
  target_sources(${target} PRIVATE ${VD_ASSETS_CPP})
endfunction()
