// The command table and the rules every page call goes through: exact name
// match, arguments read in order, and where the body runs (main thread, a
// task on the runtime, or the runtime's blocking pool).
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/invocation.h"

namespace qm {

// The error answer of most commands: {"existing": null | Source, "message": "..."}.
struct CommandError : std::runtime_error {
  explicit CommandError(std::string message, json existing = nullptr)
      : std::runtime_error(std::move(message)), existing(std::move(existing)) {}
  std::string message() const { return what(); }
  json existing;  // null, or the Source (keys sorted) that made an addition a duplicate
};
ojson serialize_command_error(const CommandError& e);

// The error answer of the few commands that fail with a plain JSON string.
struct PlainError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An argument that cannot be read; what() is the JSON reader's reason.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An argument error already worded as the page's answer ("invalid args ...").
struct InvalidArgs : ArgError {
  using ArgError::ArgError;
};

enum class Runs { main, task, blocking };

// One call as its handler sees it. Handlers read every argument before doing
// anything else, in the order of the command's table, so a bad argument is
// answered before any side effect and the first bad one is the one reported.
class Call {
 public:
  explicit Call(const Invocation& inv) : inv_(inv) {}
  const std::string& command() const { return inv_.command; }
  const std::string& window() const { return inv_.window; }
  const json& args() const { return inv_.args; }
  const std::string& body() const { return inv_.body; }
  const std::map<std::string, std::string>& headers() const { return inv_.headers; }

  bool boolean(std::string_view key) const;
  std::optional<bool> opt_boolean(std::string_view key) const;
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  double number(std::string_view key) const;
  std::optional<double> opt_number(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  // A path: a text naming a full path (platform/page_paths.h), as the bytes it
  // names. Any other text fails the call with a plain sentence, before anything is done.
  std::filesystem::path path(std::string_view key) const;
  std::optional<std::filesystem::path> opt_path(std::string_view key) const;
  std::vector<std::filesystem::path> paths(std::string_view key) const;
  json value(std::string_view key) const;  // any JSON, passed on as it is
  std::optional<json> opt_value(std::string_view key) const;
  // A record: parse turns the JSON into T or throws ArgError with the reader's reason.
  template <class T, class Parse>
  T record(std::string_view key, Parse parse) const {
    const json& v = required(key);
    try {
      return parse(v);
    } catch (const InvalidArgs&) {
      throw;
    } catch (const ArgError& e) {
      bad_arg(key, e.what());
    }
  }

  // Throws the dispatcher's invalid-args error for key with the given reason.
  [[noreturn]] void bad_arg(std::string_view key, const std::string& reason) const;

 private:
  const json& required(std::string_view key) const;  // missing -> missing-key error; null is a value
  const json* optional(std::string_view key) const;  // nullptr when missing or null
  const Invocation& inv_;
};

// A body answers its result, or throws CommandError / PlainError. Any other
// exception counts as a failed job and is answered as a CommandError.
using Handler = std::function<ojson(Call&)>;

class Dispatcher {
 public:
  // Registers a command. Names are unique; a second registration replaces nothing and aborts.
  void add(std::string name, Runs runs, Handler handler);
  // The same for a command that takes the call's raw body and headers.
  void add_with_body(std::string name, Runs runs, Handler handler);
  bool takes_body(std::string_view name) const;
  // Main thread. True: the command owns the invocation and answers it once.
  // False: no such command; nothing was answered.
  bool dispatch(Invocation inv);
  bool has(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  struct Entry {
    Runs runs;
    Handler handler;
    bool body = false;
  };
  std::map<std::string, Entry, std::less<>> table_;
};

// The process's one command table, assembled at start by each module's register_commands.
Dispatcher& dispatcher();

// "invalid args `{key}` for command `{cmd}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

}  // namespace qm
