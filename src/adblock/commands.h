/*
 * Declares how the ad-blocking commands are registered, with Dispatcher only forward-declared.
 */
#pragma once

namespace qm {
class Dispatcher;
namespace adblock {
void register_adblock_commands(Dispatcher& d);
}
}  // namespace qm
