// A channel's Atom feed of recent uploads, read as text with regular
// expressions, and the time writer the readers share.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace qm {

// YYYY-MM-DDTHH:MM:SS+00:00 for seconds since 1970-01-01 UTC.
std::string civil_time_text(std::int64_t secs);

// Content of the first <tag ...>...</tag>, trimmed and decoded; "" when none.
std::string xml_element_text(std::string_view xml, std::string_view tag);
// Value of attr="..." on the first <tag ...> that carries it, decoded; "" when none.
std::string xml_attribute(std::string_view xml, std::string_view tag, std::string_view attr);

Video parse_feed_entry(std::string_view entry, const std::string& channel_id);
// Blocking: GET of /feeds/videos.xml?channel_id=…; throws the youtube_get errors.
VideosPage fetch_atom_feed(const std::string& channel_id);
// The body of the `latest_uploads` command: the feed's videos alone.
// Throws "Invalid channel id." for a bad id, without any request.
std::vector<Video> latest_uploads(const std::string& channel_id);

}  // namespace qm
