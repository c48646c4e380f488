// The shell's page-side client in its smallest form, and the fixture page's
// test controls. Commands: postMessage({cmd, args}) answers an envelope
// {ok, value} / {ok: false, error} (at once or later), turned back into resolve / reject with the
// raw error value. Events: the shell calls window.__brovaEvent(name, payload)
// once the page has said "__page_ready".
const handler = window.webkit.messageHandlers.brova;

// An answer that comes later is promised as {pending: id} and sent through
// window.__brovaReply(id, envelope).
const waiting = new Map();
const arrived = new Map();
window.__brovaReply = (id, envelope) => {
  if (waiting.has(id)) waiting.get(id)(envelope);
  else arrived.set(id, envelope);
  waiting.delete(id);
};
function envelopeOf(reply) {
  const id = reply?.pending;
  if (typeof id !== 'number') return reply;
  if (arrived.has(id)) {
    const envelope = arrived.get(id);
    arrived.delete(id);
    return envelope;
  }
  return new Promise((resolve) => waiting.set(id, resolve));
}

export async function invoke(cmd, args = {}) {
  const envelope = await envelopeOf(await handler.postMessage({ cmd, args }));
  if (envelope && envelope.ok === true) return envelope.value;
  throw envelope ? envelope.error : envelope;
}

const listeners = new Map();
export function listen(name, callback) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  const entry = (payload) => callback({ event: name, payload });
  listeners.get(name).add(entry);
  return () => listeners.get(name).delete(entry);
}

window.__brovaEvent = (name, payload) => {
  for (const callback of listeners.get(name) ?? []) callback(payload);
};

// Test hooks for the driver.
window.__events = [];
window.__violations = [];
window.brova = { invoke, listen };
document.addEventListener('securitypolicyviolation', (e) => {
  window.__violations.push({ directive: e.violatedDirective, blocked: e.blockedURI });
});
for (const name of ['test://early', 'test://tick', 'test://hand-off']) {
  listen(name, ({ payload }) => {
    window.__events.push({ name, payload });
    const counter = document.getElementById('event-count');
    if (counter) counter.textContent = String(window.__events.length);
  });
}

const button = (id, action) => document.getElementById(id)?.addEventListener('click', action);
button('call', async () => {
  const reply = await invoke('test_echo', { text: document.getElementById('text').value });
  document.getElementById('reply').textContent = reply;
});
button('reject', async () => {
  try {
    await invoke('test_reject', {});
    document.getElementById('rejected').textContent = 'resolved';
  } catch (error) {
    document.getElementById('rejected').textContent = `${typeof error}:${error}`;
  }
});

if (location.pathname === '/inline.html') {
  // An inline script added after the listener: refused like the static one.
  const inline = document.createElement('script');
  inline.textContent = 'window.__dynamicInlineRan = true;';
  document.body.append(inline);
}

invoke('__page_ready').then(() => {
  window.__ready = true;
  invoke('test_page_loaded').catch(() => {});
});
