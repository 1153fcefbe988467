#include "main/shell_commands.h"

#include "main/lifecycle.h"

namespace qm {

void register_shell_commands(Dispatcher& d) {
  d.add("app_ready", Runs::main, [](Call& c) -> ojson {
    bool light = c.boolean("light");
    first_show(light);
    return nullptr;
  });
  d.add("restart_app", Runs::main, [](Call&) -> ojson {
    if (auto err = restart_app()) throw CommandError(*err);
    return nullptr;
  });
  // The main page calls this once the store it flushed for "save-now" is
  // written, so the quit need not guess how long the save takes.
  d.add("saved_now", Runs::main, [](Call&) -> ojson {
    save_acknowledged();
    return nullptr;
  });
}

}  // namespace qm
