/*
 * Keeps the list of followed channels in up to two files and serves the commands that show, add,
 * refresh and remove its entries. A read takes the first file that holds a readable list; a save
 * writes the whole list to both. Adding and refreshing do their network reads first, then take
 * sources_lock, load the list again, change it and save it. Loading and saving don't take that
 * lock themselves, so code that changes the list must hold it from the load through the save.
 */
#include "feeds/sources.h"

#include <chrono>
#include <system_error>

#include "feeds/atom.h"
#include "feeds/links.h"
#include "feeds/lists.h"
#include "feeds/patterns.h"
#include "feeds/youtube_web.h"
#include "platform/http.h"
#include "platform/files.h"

namespace qm {
namespace fs = std::filesystem;

// Writers call this while holding sources_lock, so the order is sources_lock, then
// data_folder_lock; taking them the other way round elsewhere could deadlock. The path is returned
// by value and outlives the lock.
std::optional<fs::path> data_folder_channels_file(AppState& app) {
  std::lock_guard<std::mutex> hold(app.data_folder_lock);
  if (!app.data_folder.folder || !app.data_folder.usable) return std::nullopt;
  return *app.data_folder.folder / "channels.json";
}

namespace {

std::int64_t now_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return secs.count();
}

// A file that can't be read and text that yields no list both give nothing, which sends
// load_sources on to its next choice.
std::optional<std::vector<Source>> read_list(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  return read_sources_text(*text);
}

// A list file that cannot be read is renamed out of the way before it is
// replaced, so a hand-edited or damaged list is never lost to the next save.
std::optional<std::string> keep_aside_if_unreadable(const fs::path& file) {
  // Nothing returned means the write may go ahead; text is the error that stops it. The error_code
  // forms keep a failed file check from throwing.
  std::error_code ec;
  if (!fs::exists(file, ec) || fs::is_directory(file, ec)) return std::nullopt;
  if (read_list(file)) return std::nullopt;
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  fs::path aside = file;
  aside += ".bad-" + std::to_string(stamp.count());
  // Two files set aside within one second need different names: after ".bad-1700000000" comes
  // ".bad-1700000000-1". Without the search, the rename could replace the earlier one.
  for (int n = 1; fs::exists(aside, ec); ++n) {
    aside = file;
    aside += ".bad-" + std::to_string(stamp.count()) + "-" + std::to_string(n);
  }
  fs::rename(file, aside, ec);
  if (ec) return ec.message();
  return std::nullopt;
}

std::optional<std::string> write_list(const fs::path& file, const std::string& text) {
  if (auto err = keep_aside_if_unreadable(file)) return err;
  return platform::write_file_atomic(file, text);
}

CommandError duplicate_error(const Source& existing) {
  return CommandError(existing.name + " is already in your list.", source_value(existing));
}

// The pointer leads into the caller's list and holds only until that list is changed or destroyed.
const Source* find_id(const std::vector<Source>& list, const std::string& id) {
  for (const auto& s : list)
    if (s.id == id) return &s;
  return nullptr;
}

}  // namespace

std::vector<Source> load_sources(AppState& app, const std::optional<fs::path>& copy) {
  // A readable copy wins even when its list is empty; sources.json is consulted only when the copy
  // yields no list.
  if (copy) {
    if (auto list = read_list(*copy)) return std::move(*list);
  }
  if (auto list = read_list(app.sources_path)) return std::move(*list);
  return {};
}

std::vector<Source> load_sources(AppState& app) { return load_sources(app, data_folder_channels_file(app)); }

void save_sources(AppState& app, const std::vector<Source>& list, const std::optional<fs::path>& copy) {
  std::error_code ec;
  fs::path folder = app.sources_path.parent_path();
  // A bare file name has an empty parent path, for which there is no folder to create.
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) throw command_error("Couldn't create the data folder: " + ec.message());
  }
  std::string text = sources_file_text(list);
  // The copy goes first because loading prefers it: if this write fails, the throw comes before
  // sources.json is touched.
  if (copy) {
    if (auto err = write_list(*copy, text)) throw command_error("Couldn't save your list in your data folder: " + *err);
  }
  if (auto err = write_list(app.sources_path, text)) throw command_error("Couldn't save your list: " + *err);
}

void save_sources(AppState& app, const std::vector<Source>& list) {
  save_sources(app, list, data_folder_channels_file(app));
}

ChannelHeader fetch_channel_header(const std::string& channel_id) {
  ChannelHeader header;
  // A malformed id gives the empty header without any request.
  if (!is_channel_id(channel_id)) return header;
  YoutubeReadPlace place;
  std::string page;
  try {
    page = youtube_get(youtube_web_url("/channel/" + platform::url_encode(channel_id)), place);
  } catch (const CommandError&) {
    return header;
  }
  if (auto name = first_capture(page, {R"re(<meta property="og:title" content="([^"]*)")re"}))
    header.name = decode_entities(*name);
  if (auto avatar = first_capture(page, {R"re(<meta property="og:image" content="([^"]*)")re"})) {
    header.avatar = decode_entities(*avatar);
    // Only the first match is replaced; an address without a size part stays as it is.
    re2::RE2::Replace(&header.avatar, feed_patterns().avatar_size, "=s176-");
  }
  if (auto handle = first_capture(page, {R"re("canonicalBaseUrl":"/(@[^"]+)")re"})) header.handle = *handle;
  return header;
}

Source resolve_channel(AppState& app, const ChannelLink& link) {
  std::string channel_id;
  if (link.channelId) {
    channel_id = *link.channelId;
  } else {
    std::string page = youtube_get(youtube_web_url(link.path));
    const std::string by_channel_id = R"re("channelId":"(UC[\w-]{22})")re";
    std::vector<std::string> patterns;
    // A video link is searched by "channelId" alone; other pages also offer their external id and
    // canonical address. QuoteMeta makes the dots in the address match literally.
    if (link.video) {
      patterns = {by_channel_id};
    } else {
      patterns = {R"re("externalId":"(UC[\w-]{22})")re",
                  R"(<link rel="canonical" href=")" + re2::RE2::QuoteMeta(youtube_web_url("/channel/")) +
                      R"re((UC[\w-]{22})")re",
                  by_channel_id};
    }
    auto found = first_capture(page, patterns);
    if (!found)
      throw command_error(
          "YouTube didn't return a channel for that link. Check that it opens a channel in your browser.");
    channel_id = *found;
  }

  ChannelHeader header = fetch_channel_header(channel_id);
  VideosPage videos = channel_videos(app, channel_id, true);

  Source s;
  s.id = "yt:" + channel_id;
  s.platform = "youtube";
  // When the channel page couldn't be read, the name falls back to the video list's title, then to
  // the id itself.
  s.name = !header.name.empty() ? header.name : !videos.title.empty() ? videos.title : channel_id;
  s.handle = header.handle;
  s.avatar = header.avatar;
  s.url = youtube_web_url("/channel/" + platform::url_encode(channel_id));
  s.channelId = channel_id;
  std::int64_t now = now_seconds();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  s.addedAt = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  return s;
}

std::vector<Source> list_sources(AppState& app) {
  std::vector<Source> out;
  // Entries of other platforms are only hidden here; they stay in the file, since the changing
  // commands work on the full list.
  for (auto& s : load_sources(app))
    if (s.platform == "youtube") out.push_back(std::move(s));
  return out;
}

Source add_source(AppState& app, const std::string& url) {
  ChannelLink link = parse_channel_link(url);
  // A link that already names its channel id can be refused before any network read.
  if (link.channelId) {
    auto list = load_sources(app);
    if (const Source* found = find_id(list, "yt:" + *link.channelId)) throw duplicate_error(*found);
  }
  Source fresh = resolve_channel(app, link);
  // Locking only now keeps slow network reads from holding up other changes. The second check
  // catches a channel added meanwhile, or one whose id became known only through resolving.
  std::lock_guard<std::mutex> hold(app.sources_lock);
  auto list = load_sources(app);
  if (const Source* found = find_id(list, fresh.id)) throw duplicate_error(*found);
  list.push_back(fresh);
  save_sources(app, list);
  return fresh;
}

std::optional<Source> refresh_source(AppState& app, const std::string& id) {
  std::optional<std::string> channel_id;
  {
    auto list = load_sources(app);
    const Source* found = find_id(list, id);
    if (!found || !found->channelId || !is_channel_id(*found->channelId)) return std::nullopt;
    channel_id = found->channelId;
  }
  ChannelHeader header = fetch_channel_header(*channel_id);
  // An empty name counts as a failed read, so the stored record is left alone.
  if (header.name.empty()) return std::nullopt;

  std::lock_guard<std::mutex> hold(app.sources_lock);
  auto list = load_sources(app);
  Source* record = nullptr;
  for (auto& s : list)
    if (s.id == id) {
      record = &s;
      break;
    }
  // The channel may have been removed during the fetch; it is not brought back.
  if (!record) return std::nullopt;
  std::string name = record->name, handle = record->handle, avatar = record->avatar;
  record->name = header.name;
  // A missing handle or avatar keeps the stored value, and when nothing differs the files aren't
  // written.
  if (!header.handle.empty()) record->handle = header.handle;
  if (!header.avatar.empty()) record->avatar = header.avatar;
  if (record->name == name && record->handle == handle && record->avatar == avatar) return std::nullopt;
  Source changed = *record;
  save_sources(app, list);
  return changed;
}

void remove_source(AppState& app, const std::string& id) {
  std::lock_guard<std::mutex> hold(app.sources_lock);
  auto list = load_sources(app);
  // An unknown id is no error: nothing is erased and the list is saved as loaded.
  std::erase_if(list, [&](const Source& s) { return s.id == id; });
  save_sources(app, list);
}

void register_sources_commands(Dispatcher& d) {
  d.add("list_sources", Runs::blocking, [](Call&) -> ojson { return sources_answer(list_sources(app_state())); });
  d.add("add_source", Runs::blocking, [](Call& c) -> ojson {
    std::string url = c.text("url");
    return source_answer(add_source(app_state(), url));
  });
  d.add("refresh_source", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("id");
    auto changed = refresh_source(app_state(), id);
    // Null tells the caller that no record was changed.
    return changed ? source_answer(*changed) : ojson(nullptr);
  });
  d.add("remove_source", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("id");
    remove_source(app_state(), id);
    return nullptr;
  });
  d.add("latest_uploads", Runs::blocking, [](Call& c) -> ojson {
    std::string channel_id = c.text("channelId");
    ojson out = ojson::array();
    for (const auto& v : latest_uploads(channel_id)) out.push_back(video_answer(v));
    return out;
  });
}

}  // namespace qm
