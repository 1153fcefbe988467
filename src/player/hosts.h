// What the player pages and the controller script learn of YouTube's hosts.
#pragma once
#include <string>
#include <vector>

#include "feeds/youtube_web.h"

namespace qm {

// Host of a base ("https://www.youtube-nocookie.com" -> "www.youtube-nocookie.com"), lower-cased, no port.
std::string host_of_base(const std::string& base);

// The domains the controller script acts on: the main domain and the
// privacy-enhanced player's host without a leading "www.".
std::vector<std::string> frame_script_domains(const YoutubeHosts& hosts);

// The two hosts a player frame may come from: the web base (members' videos)
// and the privacy-enhanced base.
std::vector<std::string> player_bases(const YoutubeHosts& hosts);

// Top-frame script that hands the page its bases: globalThis.__QM_HOSTS__ = {web, embed, image}.
std::string player_hosts_script(const YoutubeHosts& hosts);

}  // namespace qm
