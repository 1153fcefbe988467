// A small command table for a program whose commands fail with plain
// sentences: the page receives the error text itself as the rejection value.
// Names match exactly; arguments are read before the body does anything, and
// a missing or mistyped one is refused with "invalid args `{}` for command
// `{}`: {}"; each command runs on the main thread, as a task of the runtime,
// or on its blocking pool.
#pragma once
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/invocation.h"

namespace qm::platform {

// A command's failure: what() is the sentence the page receives.
struct CommandFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of one call, read by key.
class CommandArgs {
 public:
  CommandArgs(const json& args, std::string command) : args_(args), command_(std::move(command)) {}
  std::string text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::string& window() const { return window_; }
  void set_window(std::string w) { window_ = std::move(w); }

 private:
  const json& required(std::string_view key) const;
  [[noreturn]] void bad(std::string_view key, const std::string& reason) const;
  const json& args_;
  std::string command_;
  std::string window_;
};

enum class CommandRuns { main, task, blocking };

// A body answers its result or throws CommandFailed. Reading the arguments
// happens inside the body, first; an argument error is answered the same way.
using CommandBody = std::function<ojson(CommandArgs&)>;
// A body that answers later, from any thread, through the reply it is given
// (for commands that hand their work to a thread of their own).
using Reply = std::function<void(bool ok, ojson value)>;
using AsyncBody = std::function<void(CommandArgs&, Reply)>;

class CommandTable {
 public:
  void add(std::string name, CommandRuns runs, CommandBody body);
  // Runs on the main thread; the body answers through reply exactly once.
  void add_async(std::string name, AsyncBody body);
  // Main thread. False when no such command (nothing answered).
  bool dispatch(Invocation inv) const;
  bool has(std::string_view name) const { return table_.count(std::string(name)) != 0; }

 private:
  struct Entry {
    CommandRuns runs = CommandRuns::main;
    CommandBody body;
    AsyncBody async;
  };
  std::map<std::string, Entry, std::less<>> table_;
};

}  // namespace qm::platform
