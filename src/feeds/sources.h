// The followed-channel list: sources.json in the application data folder and,
// while the user has a data folder, its copy channels.json there.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/dispatcher.h"
#include "core/records.h"
#include "feeds/links.h"

namespace qm {

// The data folder's copy of the list while a data folder is set and usable.
std::optional<std::filesystem::path> data_folder_channels_file(AppState& app);

// Never fails: the data-folder copy, else sources.json, else the empty list.
std::vector<Source> load_sources(AppState& app);
// Writes both files (the data-folder copy first). Throws CommandError.
// A file there that does not hold a readable list is first kept aside as
// "<name>.bad-<unix seconds>" rather than overwritten.
void save_sources(AppState& app, const std::vector<Source>& list);
// The same with the data-folder copy given (nothing: no data folder).
std::vector<Source> load_sources(AppState& app, const std::optional<std::filesystem::path>& copy);
void save_sources(AppState& app, const std::vector<Source>& list, const std::optional<std::filesystem::path>& copy);

struct ChannelHeader {
  std::string name, avatar, handle;  // "" when unknown
};
// Blocking; never fails: every field is "" when the page cannot be read.
ChannelHeader fetch_channel_header(const std::string& channel_id);
// Blocking: the linked page (without a channel id), the channel page, then a
// fresh read of the channel's Videos list (which fills the cache). Throws CommandError.
Source resolve_channel(AppState& app, const ChannelLink& link);

// Command bodies.
std::vector<Source> list_sources(AppState& app);
Source add_source(AppState& app, const std::string& url);
std::optional<Source> refresh_source(AppState& app, const std::string& id);
void remove_source(AppState& app, const std::string& id);

// list_sources, add_source, refresh_source, remove_source, latest_uploads.
void register_sources_commands(Dispatcher& d);

}  // namespace qm
