/*
 * Builds the scripts that let the app's own pages call the native side and hear its events. The
 * page script gives pages the frozen __QM__ object, numbers each call and keeps its promise until
 * a reply with that number comes. The forwarder script passes a call's text to the WebKit message
 * handler, then returns the answer as a reply event. Native events take the other way, through
 * __qmDeliver to the page's listeners. The forwarder has to be listening before a page's first
 * call: dispatching an event that nobody hears raises no error, and the promise would stay
 * pending.
 */
#include "platform/bridge_js.h"

#include <nlohmann/json.hpp>

#include "platform/posted_bodies.h"

namespace qm::platform {

namespace {
// Allocated once and not freed, so the text stays valid during static destruction at exit. There
// is no lock: setting the base and building a script must not overlap.
std::string& media_base_value() {
  static auto* v = new std::string();
  return *v;
}
}  // namespace

// The base is copied into a script when that script is built, so it has to be set before
// page_interface_script; scripts built earlier keep the old one. convertFileSrc appends the
// encoded key directly, "a b.mp4" giving the base plus "a%20b.mp4", so the base must end just
// where the key starts.
void set_page_media_base(std::string base) { media_base_value() = std::move(base); }

// The page world and the forwarder's isolated world share the DOM but not
// their globals. Calls and answers cross as DOM events whose detail is a JSON
// string; a cross-origin frame has a document of its own and cannot reach
// these events, and it never gets the forwarder.
std::string page_interface_script(const std::string& label) {
  // A call that cannot be turned into JSON, such as one with cyclic arguments, is rejected at once
  // and leaves no pending entry. listen wraps each callback in a function of its own, so one
  // callback registered twice is held twice and each returned function removes just its own
  // registration; events go over a copy of the set, so callbacks may unsubscribe while it is
  // walked. postBody waits for each POST before the next: a body of two and a half parts takes
  // three, with "at" as the byte offset, and an empty body still sends one.
  std::string js = R"JS((() => {
  if (location.protocol !== 'quillmoor:' || location.host !== 'app' || window.top !== window) return;
  const LABEL = __LABEL__;
  const MEDIA = __MEDIA__;
  const doc = document;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const send = (msg) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    // The id goes first: the forwarder and the native reader take it before
    // reading the rest, so a call whose rest cannot be read is still answered.
    let text;
    try { text = JSON.stringify(Object.assign({ id }, msg)); } catch (e) { pending.delete(id); reject(String(e)); return; }
    doc.dispatchEvent(new CustomEvent('qm:call', { detail: text }));
  });
  doc.addEventListener('qm:reply', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.value);
  });
  doc.addEventListener('qm:event', (e) => {
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    const set = listeners.get(m.event);
    if (!set) return;
    for (const cb of [...set]) {
      try { cb({ event: m.event, payload: m.payload }); } catch (err) { console.error(err); }
    }
  });
  const listen = (name, cb) => {
    name = String(name);
    if (typeof cb !== 'function') throw new TypeError('listen needs a callback');
    let set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    const entry = (ev) => cb(ev);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const op = (name, args) => send({ op: name, args: args || {} });
  const win = Object.freeze({
    label: LABEL,
    minimize: () => op('window.minimize'),
    toggleMaximize: () => op('window.toggleMaximize'),
    close: () => op('window.close'),
    isMaximized: () => op('window.isMaximized'),
    onResized: (cb) => listen('qm://resized', (ev) => cb(ev.payload)),
    startDragging: () => op('window.startDragging'),
    startResizeDragging: (edge) => op('window.startResizeDragging', { edge: String(edge) }),
    scaleFactor: () => op('window.scaleFactor'),
    innerSize: () => op('window.innerSize'),
    setSize: (width, height) => op('window.setSize', { width, height }),
    setAlwaysOnTop: (on) => op('window.setAlwaysOnTop', { on: !!on }),
  });
  // Raw bytes go ahead of their call as the body of POSTs to the app's own
  // scheme, handed over by WebKit as they are (no text encoding, one copy on
  // the native side), under an upload token the bridge hands out for that one
  // body: the scheme takes no body without one, so a frame of another origin
  // (which can POST there but never reach the bridge) can neither fill it nor
  // push a waiting body out. The call then names the token. The body goes in
  // parts, one after the other: WebKit holds a few copies of what it is
  // handing over, of a part rather than of the whole body.
  // (A Blob is read into bytes first: WebKit does not hand a Blob's body to a
  // custom scheme.)
  const PART = __PART__;
  const postBody = async (body) => {
    if (body instanceof Blob) body = await body.arrayBuffer();
    else if (!(body instanceof ArrayBuffer || ArrayBuffer.isView(body))) throw 'the body must be bytes';
    const bytes = body instanceof ArrayBuffer ? new Uint8Array(body) : new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    const token = await op('body.upload', { size: bytes.byteLength });
    let at = 0;
    do {
      const part = bytes.subarray(at, Math.min(bytes.byteLength, at + PART));
      const r = await fetch('quillmoor://app/raw/body?t=' + encodeURIComponent(token) + '&at=' + at,
        { method: 'POST', body: part, cache: 'no-store' });
      if (!r.ok) throw (await r.text()) || ('HTTP ' + r.status);
      at += part.byteLength;
    } while (at < bytes.byteLength);
    return token;
  };
  const headerTexts = (h) => {
    const out = {};
    if (!h) return out;
    const entries = h instanceof Headers ? [...h.entries()] : Object.entries(h);
    for (const [k, v] of entries) out[String(k).toLowerCase()] = String(v);
    return out;
  };
  const api = Object.freeze({
    invoke: (cmd, args, options) => {
      const msg = { cmd: String(cmd), args: args === undefined ? {} : args };
      if (options && options.body !== undefined && options.body !== null) {
        return postBody(options.body).then((ticket) => {
          msg.headers = headerTexts(options.headers);
          msg.bodyTicket = ticket;
          return send(msg);
        });
      }
      const p = send(msg);
      if (String(cmd) !== 'translation_model_file') return p;
      // Raw bytes: the bridge answers where they are; an error answer carries the usual error object.
      return p.then(async (v) => {
        const r = await fetch(v && v.qmRaw, { cache: 'no-store' });
        if (!r.ok) { let e; try { e = await r.json(); } catch (_) { e = { existing: null, message: 'HTTP ' + r.status }; } throw e; }
        return r.arrayBuffer();
      });
    },
    listen,
    window: win,
    dialog: Object.freeze({ open: (o) => op('dialog.open', o || {}) }),
    // Pictures load from the scheme; video and sound from the loopback server
    // (WebKit's media elements cannot play a custom scheme).
    convertFileSrc: (key, protocol) => {
      const k = encodeURIComponent(String(key));
      const scheme = protocol === undefined ? 'qmfile' : String(protocol);
      if (scheme === 'qmfile' && MEDIA && /\.(mp4|m4v|webm|mkv|mov|m4a|mp3|opus|ogg)$/i.test(String(key))) return MEDIA + k;
      return scheme + '://localhost/' + k;
    },
    opener: Object.freeze({
      openUrl: (url) => op('opener.openUrl', { url: String(url) }),
      revealItemInDir: (path) => op('opener.reveal', { path: String(path) }),
    }),
  });
  Object.defineProperty(window, '__QM__', { value: api, writable: false, configurable: false, enumerable: false });
})();)JS";
  // The markers stand bare in the script, so the JSON dump supplies both the quotes and the
  // escapes: the label main becomes "main", a valid JavaScript string. Each marker occurs once,
  // and replace changes just that place. Renaming one in the script alone makes find return npos,
  // and replace then throws std::out_of_range.
  const std::string marker = "__LABEL__";
  js.replace(js.find(marker), marker.size(), nlohmann::json(label).dump());
  // Goes in as a bare number because postBody adds it to an offset; as a quoted string, "at +
  // PART" would join text instead. Taking it from PostedBodies keeps the page's part size tied to
  // the native constant.
  const std::string part = "__PART__";
  js.replace(js.find(part), part.size(), std::to_string(PostedBodies::kPart));
  // With no base set, this is an empty string, which JavaScript treats as false, so convertFileSrc
  // gives media files a scheme address like any other file.
  const std::string media = "__MEDIA__";
  js.replace(js.find(media), media.size(), nlohmann::json(media_base_value()).dump());
  return js;
}

// Meant for the isolated world, where __qmDeliver is out of the page's sight. The event names
// qm:call, qm:reply and qm:event, and the id as the first key, are shared with the page script and
// must change in both together.
std::string bridge_forwarder_script() {
  // From '{"id":7,"cmd":...' the pattern takes 7, so a failed postMessage can reject that very
  // call. Text without a leading id gets 0, which matches no call, as ids start at 1. __qmDeliver
  // quotes the event name but inserts the payload as it is: it must already be JSON text, or the
  // page's JSON.parse fails and the event is dropped without a message.
  return R"JS((() => {
  if (location.protocol !== 'quillmoor:' || location.host !== 'app' || window.top !== window) return;
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm;
  if (!h) return;
  const doc = document;
  doc.addEventListener('qm:call', (e) => {
    const detail = e.detail;
    if (typeof detail !== 'string') return;
    // The text goes on unread (the native side reads it within its bounds);
    // only the leading id is taken here, to answer a call that fails to cross.
    const m = /^\{"id":(\d{1,15})[,}]/.exec(detail);
    const id = m ? Number(m[1]) : 0;
    const answer = (text) => doc.dispatchEvent(new CustomEvent('qm:reply', { detail: text }));
    const refuse = (err) => answer(JSON.stringify({ id, ok: false, value: String(err && err.message || err) }));
    try { h.postMessage(detail).then(answer, refuse); } catch (err) { refuse(err); }
  });
  Object.defineProperty(window, '__qmDeliver', {
    value: (event, payload) => doc.dispatchEvent(new CustomEvent('qm:event', {
      detail: '{"event":' + JSON.stringify(event) + ',"payload":' + payload + '}' })),
    writable: false, configurable: false,
  });
})();)JS";
}

}  // namespace qm::platform
