// Channel links: what a pasted link points at and the identifier checks.
// Nothing here reads the network.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace qm {

struct ChannelLink {
  std::string path;                      // page path (and query) on the web host; "" with channelId
  std::optional<std::string> channelId;  // the link itself holds a valid channel id
  bool video = false;                    // the link names a video, whose page names its channel
};

// Throws CommandError with the sentence for the user.
ChannelLink parse_channel_link(std::string_view text);
ChannelLink video_link(std::string_view video_id);
// "Couldn't find a channel in that YouTube link. Use the channel page, e.g. https://…/@name"
std::string no_channel_message();

// Identifier checks, with Unicode word characters, anchored at the very end.
bool is_video_id(std::string_view text);
bool is_channel_id(std::string_view text);
bool is_playlist_id(std::string_view text);

}  // namespace qm
