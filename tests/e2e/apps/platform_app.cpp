// A small program on the framework layer alone, for end-to-end tests of the
// layer itself: the app's real pages plus two neutral test pages, a handful of
// commands that echo, fail, record what reached them and emit events (also paced ones), and a
// command that opens further windows by label, one that takes a raw body
// and answers its digest, one that counts the raw POSTs the scheme refused (the real app opens them only
// from subsystems that need them), and the app's own relay command.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatcher.h"
#include "main/relay.h"
#include "platform/app.h"
#include "platform/embedded.h"

using namespace qm;

namespace {

const char kBlankPage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Quillmoor</title></head>
<body><p id="blank">blank</p><script>window.__pageScriptRan = performance.now();</script></body></html>)";

// Listens for events and tries the framework operations named in its address's
// fragment ("#setAlwaysOnTop|close|openUrl=https://x"), recording each outcome.
const char kProbePage[] = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Quillmoor</title></head>
<body><p>probe</p><script>
const label = window.__QM__ ? __QM__.window.label : 'none';
const rec = (k, v) => __QM__.invoke('record', { key: k + '@' + label, value: v });
__QM__.listen('ping', (e) => rec('ping', e.payload));
__QM__.listen('sync', (e) => rec('sync', e.payload));
__QM__.listen('pip-ping', (e) => rec('pip-ping', e.payload));
const run = {
  close: () => __QM__.window.close(),
  minimize: () => __QM__.window.minimize(),
  toggleMaximize: () => __QM__.window.toggleMaximize(),
  setAlwaysOnTop: () => __QM__.window.setAlwaysOnTop(true),
  setSize: () => __QM__.window.setSize(500, 400),
  startDragging: () => __QM__.window.startDragging(),
  scaleFactor: () => __QM__.window.scaleFactor(),
  dialog: () => Promise.race([__QM__.dialog.open({ directory: true }), new Promise((r) => setTimeout(r, 300))]),
  openUrl: (a) => __QM__.opener.openUrl(a),
};
(async () => {
  await rec('localStorage', localStorage.getItem('qm-e2e-shared'));
  const ops = decodeURIComponent(location.hash.slice(1)).split('|').filter(Boolean);
  for (const op of ops) {
    const i = op.indexOf('=');
    const name = i < 0 ? op : op.slice(0, i), arg = i < 0 ? '' : op.slice(i + 1);
    let r;
    try { await run[name](arg); r = 'ok'; } catch (e) { r = 'refused:' + e; }
    await rec('op:' + name + (arg ? '=' + arg : ''), r);
  }
  await rec('ready', true);
})();
</script></body></html>)";

std::vector<embedded::File> g_table;

std::string pack(const std::string& plain) {
  size_t out = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
  std::string packed(out, '\0');
  BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                        reinterpret_cast<const uint8_t*>(plain.data()), &out,
                        reinterpret_cast<uint8_t*>(packed.data()));
  packed.resize(out);
  return packed;
}

// The real page table plus the test pages, sorted by path as the lookup expects.
void register_tables() {
  qm_register_embedded();
  std::map<std::string, std::string> extra = {{"/test/blank.html", kBlankPage}, {"/test/probe.html", kProbePage}};
  static std::vector<std::string> keep;
  std::map<std::string, std::pair<std::string, size_t>> rows;
  for (const auto& p : embedded::ui_paths()) {
    if (auto plain = embedded::ui_file(p)) rows[p] = {pack(*plain), plain->size()};
  }
  for (auto& [path, body] : extra) rows[path] = {pack(body), body.size()};
  keep.reserve(rows.size() * 2);
  for (auto& [path, v] : rows) {
    keep.push_back(path);
    const std::string& key = keep.back();
    keep.push_back(v.first);
    const std::string& data = keep.back();
    g_table.push_back({key.c_str(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), v.second});
  }
  embedded::set_ui_table(g_table.data(), g_table.size());
}

std::mutex g_lock;
ojson g_calls = ojson::array();
ojson g_records = ojson::object();

}  // namespace

int main(int argc, char** argv) {
  register_tables();
  std::string err;
  if (!platform::init(&err)) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 101;
  }
  std::string first_page = argc > 1 ? argv[1] : "test/blank.html";
  qm::register_relay_commands(qm::dispatcher());
  platform::AppHandlers h;
  h.command = [](Invocation inv) {
    {
      std::lock_guard l(g_lock);
      g_calls.push_back({{"cmd", inv.command}, {"window", inv.window}});
    }
    const std::string& c = inv.command;
    if (c == "echo_cmd") {
      inv.respond(true, ojson(inv.args));
    } else if (c == "fail_cmd") {
      inv.respond(false, ojson{{"existing", ojson{{"id", "yt:UC1"}}}, {"message", "It failed."}});
    } else if (c == "plain_fail") {
      inv.respond(false, "plain words");
    } else if (c == "body_digest") {
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int n = 0;
      EVP_Digest(inv.body.data(), inv.body.size(), md, &n, EVP_sha256(), nullptr);
      static const char* hex = "0123456789abcdef";
      std::string digest;
      for (unsigned i = 0; i < n; ++i) {
        digest += hex[md[i] >> 4];
        digest += hex[md[i] & 15];
      }
      inv.respond(true, ojson{{"sha256", digest}, {"size", inv.body.size()}, {"headers", inv.headers},
                              {"args", ojson(inv.args)}});
    } else if (c == "posts_refused") {
      inv.respond(true, platform::refused_posted_bodies());
    } else if (c == "record") {
      std::lock_guard l(g_lock);
      g_records[inv.args.value("key", "")] = ojson(inv.args.value("value", json()));
      inv.respond(true, nullptr);
    } else if (c == "records") {
      std::lock_guard l(g_lock);
      inv.respond(true, g_records);
    } else if (c == "calls_seen") {
      std::lock_guard l(g_lock);
      inv.respond(true, g_calls);
    } else if (c == "emit_to") {
      std::string label = inv.args.value("label", "");
      if (label == "*") platform::emit_all(inv.args.value("event", ""), ojson(inv.args.value("payload", json())));
      else platform::emit(label, inv.args.value("event", ""), ojson(inv.args.value("payload", json())));
      inv.respond(true, nullptr);
    } else if (c == "emit_burst") {
      // From a worker thread, as the downloader sends them: `count` paced events `gap_ms`
      // apart, then, when `then` names one, an event sent at once.
      int count = inv.args.value("count", 0);
      int gap = inv.args.value("gap_ms", 0);
      std::string then = inv.args.value("then", "");
      std::thread([count, gap, then] {
        for (int i = 0; i < count; ++i) {
          platform::emit_all_paced("tick", i);
          std::this_thread::sleep_for(std::chrono::milliseconds(gap));
        }
        if (!then.empty()) platform::emit_all(then, count);
      }).detach();
      inv.respond(true, nullptr);
    } else if (c == "open_window") {
      platform::WindowOptions o;
      o.label = inv.args.value("label", "");
      o.page = inv.args.value("page", "test/blank.html");
      o.width = 400;
      o.height = 300;
      std::string e;
      if (platform::create_window(o, &e)) inv.respond(true, nullptr);
      else inv.respond(false, e);
    } else {
      // The app's own relay between the main page and the pop-out, as the real app registers it.
      return qm::dispatcher().dispatch(std::move(inv));
    }
    return true;
  };
  h.takes_body = [](const std::string& c) { return c == "body_digest"; };
  h.setup = [first_page]() -> std::optional<std::string> {
    platform::WindowOptions o;
    o.label = "main";
    o.page = first_page;
    o.width = 900;
    o.height = 600;
    o.background = {18, 17, 16, 255};
    o.init_scripts.push_back({"window.__initOrder = (window.__initOrder || []).concat('all-frames');", true});
    o.init_scripts.push_back({"window.__initOrder = (window.__initOrder || []).concat('top-only');", false});
    std::string e;
    if (!platform::create_window(o, &e)) return e;
    return std::nullopt;
  };
  return platform::run(h);
}
