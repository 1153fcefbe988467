// The download engine's commands.
#include "core/dispatcher.h"
#include "downloads/engine.h"
#include "platform/page_paths.h"

namespace qm::downloads {
namespace {

// One element of the wrong type rejects the whole list; an empty array is accepted. `field` is
// used only in the error text.
std::vector<std::string> text_list(const json& v, const char* field) {
  if (!v.is_array()) throw ArgError(std::string("invalid type for field `") + field + "`, expected a sequence");
  std::vector<std::string> out;
  for (auto& x : v) {
    if (!x.is_string()) throw ArgError(std::string("invalid type in field `") + field + "`, expected a string");
    out.push_back(x.get<std::string>());
  }
  return out;
}

// The page holds a stopped download's paths and names as their texts (page_paths.h),
// mapped back to the bytes here; the clean-up itself refuses anything that is not a
// plain full path inside a download folder.
std::string bytes_of(const std::string& text) { return platform::path_from_text(text).string(); }

// Converts the page's record for clean_partial. Only presence and types are checked here; whether
// the paths may be touched is decided later in clean_partial_checked.
Partial partial_of(const json& v) {
  if (!v.is_object()) throw ArgError("invalid type: expected struct Partial");
  // Presence comes first because operator[] on a const json object requires the key to exist.
  for (const char* f : {"root", "folder", "stems", "keep"})
    if (!v.contains(f)) throw ArgError(std::string("missing field `") + f + "`");
  if (!v["root"].is_string()) throw ArgError("invalid type for field `root`, expected a string");
  if (!v["folder"].is_string()) throw ArgError("invalid type for field `folder`, expected a string");
  Partial p;
  p.root = bytes_of(v["root"].get<std::string>());
  p.folder = bytes_of(v["folder"].get<std::string>());
  for (auto& s : text_list(v["stems"], "stems")) p.stems.push_back(bytes_of(s));
  for (auto& k : text_list(v["keep"], "keep")) p.keep.push_back(bytes_of(k));
  return p;
}

}  // namespace

// Binds each command name to a handler that reads typed arguments from the call and passes them to
// the engine. Handlers with nothing to report answer nullptr, which is JSON null.
void register_downloads_commands(Dispatcher& d) {
  d.add("setup_downloader", Runs::blocking, [](Call&) -> ojson {
    if (auto err = setup_downloader()) throw CommandError(*err);
    return nullptr;
  });
  d.add("downloader_status", Runs::task, [](Call&) -> ojson { return downloader_status(); });
  // Waits for the downloader child to end, unlike start_download below, which answers with an id
  // once the child is running and reports the rest through events.
  d.add("get_formats", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("videoId");
    auto vc = c.opt_text("videoCodec");
    auto ac = c.opt_text("audioCodec");
    bool hdr = c.opt_boolean("hdr").value_or(false);
    return get_formats(id, vc, ac, hdr);
  });
  d.add("start_download", Runs::task, [](Call& c) -> ojson {
    StartArgs a;
    a.videoId = c.text("videoId");
    // A height of 0 asks for audio only; a larger one asks for video.
    a.height = c.u64("height");
    a.folder = c.path("folder").string();
    a.videoCodec = c.opt_text("videoCodec");
    a.audioCodec = c.opt_text("audioCodec");
    a.channel = c.opt_text("channel");
    a.hdr = c.opt_boolean("hdr").value_or(false);
    a.is_short = c.opt_boolean("short").value_or(false);
    return start_download(a);
  });
  d.add("pause_download", Runs::task, [](Call& c) -> ojson { return pause_download(c.u32("id")); });
  d.add("unfreeze_download", Runs::task, [](Call& c) -> ojson { return unfreeze_download(c.u32("id")); });
  d.add("cancel_download", Runs::task, [](Call& c) -> ojson {
    cancel_download(c.u32("id"));
    return nullptr;
  });
  d.add("clean_partial", Runs::blocking, [](Call& c) -> ojson {
    // The record comes from the page, so the checked clean-up is used: it throws when the root is
    // not a known download folder or the folder lies outside it.
    Partial p = c.record<Partial>("partial", partial_of);
    clean_partial_checked(p);
    return nullptr;
  });
  d.add("write_download_index", Runs::blocking, [](Call& c) -> ojson {
    fs::path folder = c.path("folder");
    // Taken as raw JSON; write_download_index does nothing when it is not an object.
    json files = c.value("files");
    write_download_index(folder.string(), files);
    return nullptr;
  });
}

}  // namespace qm::downloads
