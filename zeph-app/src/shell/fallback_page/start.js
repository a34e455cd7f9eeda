// The start page's own script: served from our origin, the page's policy runs no inline one.
(() => {
  const bridge = window.__zeph;
  const version = document.getElementById('version');
  if (!bridge) {
    version.textContent = '(no native bridge)';
    return;
  }
  bridge.invoke('get_app_version', {}).then((v) => { version.textContent = v; },
                                            (e) => { version.textContent = String(e); });
  const glyph = () => bridge.invoke('shell:is_maximized').then((max) => {
    document.getElementById('maximize').innerHTML = max ? '&#x2750;' : '&#x25a1;';
  }, () => {});
  const command = (name) => () => bridge.invoke(name, {}).then(() => setTimeout(glyph, 200), () => {});
  document.getElementById('minimize').addEventListener('click', command('window_minimize'));
  document.getElementById('maximize').addEventListener('click', command('window_maximize'));
  document.getElementById('close').addEventListener('click', command('window_close'));
  const bar = document.getElementById('titlebar');
  bar.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.detail === 1 && e.target.tagName !== 'BUTTON') {
      bridge.invoke('shell:start_dragging').catch(() => {});
    }
  });
  bar.addEventListener('dblclick', (e) => {
    if (e.target.tagName !== 'BUTTON') command('window_maximize')();
  });
  window.addEventListener('resize', glyph);
  glyph();
})();
