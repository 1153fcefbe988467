// Scripts the framework injects into the app's own pages.
#pragma once
#include <string>

namespace qm::platform {

// Name of the isolated script world that alone can reach the native command handler.
inline constexpr const char* kBridgeWorld = "qm-bridge";
inline constexpr const char* kBridgeHandler = "qm";

// The page interface (window.__QM__) for a page in the window `label`, page world, top frame.
std::string page_interface_script(const std::string& label);
// The loopback address base of video and audio keys, set before any window opens.
void set_page_media_base(std::string base);
// The forwarder between the page world and the native handler, isolated world, top frame.
std::string bridge_forwarder_script();

}  // namespace qm::platform
