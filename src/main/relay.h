// Events between the main page and the pop-out page: only the pop-out's own
// family (`pip-…`), only to the windows `main` and `pip`.
#pragma once
#include <string_view>

#include "core/dispatcher.h"

namespace qm {

inline constexpr const char* kRelayRefused = "not a message the windows pass";

// Whether `relay` passes an event of that name to that window label.
bool relay_allowed(std::string_view to, std::string_view event);

void register_relay_commands(Dispatcher& d);

}  // namespace qm
