// The controller script that runs in every frame and acts only inside YouTube's
// embedded player frame. Its text is a page file of its own (frame/controller.js),
// with the domains it accepts filled in at start.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "feeds/youtube_web.h"

namespace qm {

inline constexpr const char* kFrameControllerPath = "/frame/controller.js";
inline constexpr const char* kFrameDomainsMarker = "/*QM_DOMAINS*/[]";

// The script text with the domains as a JSON array in place of the marker.
std::string fill_frame_controller(std::string text, const std::vector<std::string>& domains);
// The filled script, or nothing when the page file is missing or has no marker.
std::optional<std::string> frame_controller_script(const YoutubeHosts& hosts);

}  // namespace qm
