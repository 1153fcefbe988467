/*
 * Lets one page send an event to another by window label, after checking the payload's depth, the
 * target and the event name.
 */
#include "main/relay.h"

#include "platform/app.h"
#include "platform/bridge_message.h"

namespace qm {

bool relay_allowed(std::string_view to, std::string_view event) {
  // A name shorter than four characters simply fails the comparison; "pip-" alone passes.
  return (to == "main" || to == "pip") && event.substr(0, 4) == "pip-";
}

void register_relay_commands(Dispatcher& d) {
  d.add("relay", Runs::main, [](Call& c) -> ojson {
    std::string to = c.text("to");
    std::string event = c.text("event");
    // Copies of a value recurse; the bound is checked before any copy is made.
    if (auto it = c.args().find("payload");
        it != c.args().end() && platform::json_depth(*it) > platform::kMaxJsonDepth)
      c.bad_arg("payload", "nested deeper than " + std::to_string(platform::kMaxJsonDepth) + " levels");
    json payload = c.value("payload");
    if (!relay_allowed(to, event)) throw CommandError(kRelayRefused);
    // A permitted target that is not open gives false, whereas a forbidden one throws, so the
    // caller can tell them apart.
    if (!platform::find_window(to)) return false;
    platform::emit(to, event, ojson(payload));
    return true;
  });
}

}  // namespace qm
