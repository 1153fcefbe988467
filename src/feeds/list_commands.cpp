// The commands with which the pages read a channel's lists, playlists,
// picture and a video's description. Each reads its arguments, checks the
// identifiers before they reach an address, then works on the blocking pool.
#include "feeds/links.h"
#include "feeds/lists.h"
#include "feeds/playlists.h"
#include "feeds/sources.h"

namespace qm {
namespace {

// Called before any list is read, so a malformed id fails here and doesn't get into an address, a
// cache key or a playlist id.
void need_channel(const std::string& id) {
  if (!is_channel_id(id)) throw command_error("Invalid channel id.");
}

}  // namespace

// The handlers share one shape: read the arguments, check them, call the list function, turn its
// page into the answer. A new command that takes an id needs its check before the call, because
// the list functions don't repeat it.
void register_channel_list_commands(Dispatcher& d) {
  d.add("get_videos", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    // With refresh set the cached page is passed over, but the fresh one is still stored for later
    // calls unless it is partial.
    bool refresh = c.boolean("refresh");
    need_channel(id);
    return videos_page_answer(channel_videos(app_state(), id, refresh));
  });
  d.add("get_shorts", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    bool refresh = c.boolean("refresh");
    need_channel(id);
    return videos_page_answer(channel_shorts(app_state(), id, refresh));
  });
  d.add("get_live", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    bool refresh = c.boolean("refresh");
    need_channel(id);
    return videos_page_answer(channel_streams(app_state(), id, refresh));
  });
  d.add("get_more_videos", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    std::string token = c.text("continuation");
    need_channel(id);
    return videos_page_answer(more_videos(app_state(), id, token));
  });
  d.add("search_channel", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    std::string query = c.text("query");
    std::optional<std::string> token = c.opt_text("continuation");
    // Cutting also trims, so a query of spaces counts as empty. That is refused only without a
    // continuation, since search_videos sends the token alone when it has one.
    std::string cut = cut_query(query);
    if (!is_channel_id(id) || (cut.empty() && !token)) throw command_error("Invalid search.");
    return videos_page_answer(search_videos(app_state(), id, cut, token));
  });
  d.add("get_sorted_videos", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    std::string tab = c.text("tab");
    std::string order = c.text("order");
    // The pages say live where the tab and its keys are called streams. The rename must come
    // before the check, which doesn't accept live.
    if (tab == "live") tab = "streams";
    bool ok = is_channel_id(id) && (tab == "videos" || tab == "shorts" || tab == "streams") &&
              (order == "popular" || order == "oldest");
    if (!ok) throw command_error("Invalid request.");
    return videos_page_answer(sorted_videos(app_state(), id, tab, order));
  });
  d.add("get_members_videos", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    // members_videos cuts off the id's first two characters, so it relies on this check for the
    // length and the UC prefix.
    need_channel(id);
    return videos_page_answer(members_videos(id));
  });
  d.add("get_channel_playlists", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    need_channel(id);
    return playlists_page_answer(channel_playlists(id));
  });
  // The token alone names the next page, so no channel id is asked for.
  d.add("get_more_playlists", Runs::blocking, [](Call& c) -> ojson {
    std::string token = c.text("continuation");
    return playlists_page_answer(more_playlists(app_state(), token));
  });
  d.add("get_playlist_videos", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    std::string playlist = c.text("playlistId");
    // Both ids are checked together and share one message, so the caller can't tell which was
    // wrong.
    if (!is_channel_id(id) || !is_playlist_id(playlist)) throw command_error("Invalid playlist.");
    return videos_page_answer(playlist_videos(playlist, id));
  });
  d.add("get_channel_avatar", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("channelId");
    need_channel(id);
    // Reads the whole channel header and answers with its picture field alone.
    return ojson(fetch_channel_header(id).avatar);
  });
  d.add("get_description", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("videoId");
    // Accepts 6 to 20 word characters or hyphens, the same check that video_link applies.
    if (!is_video_id(id)) throw command_error("Invalid video id.");
    return ojson(video_description(app_state(), id));
  });
}

}  // namespace qm
