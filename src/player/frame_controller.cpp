/*
 * Writes the accepted domains into the embedded controller script.
 */
#include "player/frame_controller.h"

#include <nlohmann/json.hpp>

#include "platform/embedded.h"
#include "player/hosts.h"

namespace qm {

std::string fill_frame_controller(std::string text, const std::vector<std::string>& domains) {
  auto at = text.find(kFrameDomainsMarker);
  // A text without the marker comes back unchanged, so frame_controller_script checks for the
  // marker first to report that case as nothing.
  if (at == std::string::npos) return text;
  // The marker's length covers its "[]" too, so the new array replaces the empty one instead of
  // standing beside it. Only the first marker is filled.
  return text.replace(at, std::string(kFrameDomainsMarker).size(), nlohmann::json(domains).dump());
}

std::optional<std::string> frame_controller_script(const YoutubeHosts& hosts) {
  auto text = embedded::ui_file(kFrameControllerPath);
  if (!text || text->find(kFrameDomainsMarker) == std::string::npos) return std::nullopt;
  return fill_frame_controller(std::move(*text), frame_script_domains(hosts));
}

}  // namespace qm
