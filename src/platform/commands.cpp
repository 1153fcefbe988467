/*
 * Finds a call's command by name, runs its body and answers with the result or with the text of
 * what the body threw. The call moves into a shared record because a body may finish after
 * dispatch has returned. The CommandArgs readers throw on a missing or mistyped argument, and the
 * handlers around the body turn that into an answer like any other failure.
 */
#include "platform/commands.h"

#include <memory>

#include "platform/json_words.h"
#include "platform/runtime.h"

namespace qm::platform {
const json& CommandArgs::required(std::string_view key) const {
  if (!args_.is_object()) bad(key, "invalid type: " + json_found_words(args_) + ", expected a map");
  auto it = args_.find(std::string(key));
  if (it == args_.end()) bad(key, "command " + command_ + " missing required key " + std::string(key));
  return *it;
}

void CommandArgs::bad(std::string_view key, const std::string& reason) const {
  throw CommandFailed("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

std::string CommandArgs::text(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_string()) bad(key, "invalid type: " + json_found_words(v) + ", expected a string");
  return v.get<std::string>();
}

bool CommandArgs::boolean(std::string_view key) const {
  const json& v = required(key);
  if (!v.is_boolean()) bad(key, "invalid type: " + json_found_words(v) + ", expected a boolean");
  return v.get<bool>();
}

// Adding a name again replaces its earlier entry.
void CommandTable::add(std::string name, CommandRuns runs, CommandBody body) {
  Entry e;
  e.runs = runs;
  e.body = std::move(body);
  table_[std::move(name)] = std::move(e);
}

void CommandTable::add_async(std::string name, AsyncBody body) {
  Entry e;
  e.async = std::move(body);
  table_[std::move(name)] = std::move(e);
}

bool CommandTable::dispatch(Invocation inv) const {
  auto it = table_.find(inv.command);
  if (it == table_.end()) return false;
  const Entry& entry = it->second;
  auto shared = std::make_shared<Invocation>(std::move(inv));
  if (entry.async) {
    // args refers into shared->args and ends with this branch, so a body that answers later must
    // copy what it needs first. A kept copy of reply holds the call itself alive.
    CommandArgs args(shared->args, shared->command);
    args.set_window(shared->window);
    Reply reply = [shared](bool ok, ojson v) { shared->respond(ok, std::move(v)); };
    try {
      entry.async(args, reply);
    } catch (const CommandFailed& e) {
      reply(false, e.what());
    } catch (const std::exception& e) {
      reply(false, e.what());
    }
    return true;
  }
  // Holds copies of the body and the shared pointer, so a queued run needs neither the table entry
  // nor this stack frame.
  auto run = [shared, body = entry.body] {
    CommandArgs args(shared->args, shared->command);
    args.set_window(shared->window);
    try {
      shared->respond(true, body(args));
    } catch (const CommandFailed& e) {
      shared->respond(false, e.what());
    } catch (const std::exception& e) {
      shared->respond(false, std::string(e.what()));
    }
  };
  switch (entry.runs) {
    case CommandRuns::main: run(); break;
    case CommandRuns::task: spawn_task(run); break;
    case CommandRuns::blocking: spawn_blocking(run); break;
  }
  return true;
}

}  // namespace qm::platform
