/*
 * Finds the handler for a named command, runs it on the thread its registration asks for and sends
 * back one answer. Handlers read their arguments through Call, whose readers throw when a value is
 * missing or has the wrong type; run_and_answer turns these and other exceptions into an error
 * answer. Each finished command also wakes a background thread that gives freed memory back after
 * a quiet second. The command table is used without a lock, so registration must be over before
 * other threads dispatch.
 */
#include "core/dispatcher.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/json_words.h"
#include "platform/page_paths.h"
#include "platform/runtime.h"

namespace qm {
namespace {

[[noreturn]] void type_error(const json& v, const char* expected) {
  throw ArgError("invalid type: " + json_found_words(v) + ", expected " + expected);
}

template <class U>
U read_unsigned(const json& v, const char* name) {
  // The JSON library keeps a whole number as unsigned or signed depending on how it was made, so
  // both kinds are handled. For u32, 4294967296 and -1 are invalid values, while 1.0 is a float
  // and so an invalid type.
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max())
      throw ArgError("invalid value: integer `" + std::to_string(n) + "`, expected " + name);
    return static_cast<U>(n);
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < 0) throw ArgError("invalid value: integer `" + std::to_string(n) + "`, expected " + name);
    if (static_cast<std::uint64_t>(n) > std::numeric_limits<U>::max())
      throw ArgError("invalid value: integer `" + std::to_string(n) + "`, expected " + name);
    return static_cast<U>(n);
  }
  type_error(v, name);
}

// Once no command has finished for a second, the memory that commands freed
// goes back to the system: malloc keeps freed pages in its arenas otherwise,
// and a folder scan or a burst of reads leaves tens of megabytes there.
// Trimming walks every arena, so it runs once per quiet spell, off the
// commands' threads.
class QuietTrim {
 public:
  void finished() {
    {
      std::lock_guard g(lock_);
      ++finished_;
      pending_ = true;
    }
    // The thread starts with the first finished command. Nothing is lost if the notification comes
    // before it waits, because pending_ is already set.
    std::call_once(started_, [this] { std::thread([this] { run(); }).detach(); });
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock g(lock_);
    for (;;) {
      wake_.wait(g, [&] { return pending_; });
      std::uint64_t seen = finished_;
      // A command finishing during the wait restarts it: with finishes at 0 s and 0.6 s, trimming
      // comes at about 1.6 s. pending_ is still true then, so the outer wait passes at once.
      if (wake_.wait_for(g, std::chrono::seconds(1), [&] { return finished_ != seen; })) continue;
      // Cleared before the lock is released, so a command that finishes during the trim sets it
      // again and earns another one. Releasing the lock keeps that command from waiting for the
      // trim.
      pending_ = false;
      g.unlock();
      platform::return_free_memory();
      g.lock();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::uint64_t finished_ = 0;
  bool pending_ = false;
  std::once_flag started_;
};

QuietTrim& quiet_trim() {
  // Never deleted, because the detached thread uses it until the process ends.
  static auto* t = new QuietTrim();
  return *t;
}

// Runs a handler and turns its outcome into the page's answer.
void run_and_answer(const Handler& h, Invocation& inv, std::uint64_t job) {
  // ok tells the page whether value is a result or an error. A CommandError is sent as an object,
  // a PlainError or ArgError as a bare string. The specific types are caught before
  // std::exception, which could otherwise take them and reword them as a panic.
  bool ok = false;
  ojson value;
  try {
    Call call(inv);
    value = h(call);
    ok = true;
  } catch (const CommandError& e) {
    value = serialize_command_error(e);
  } catch (const PlainError& e) {
    value = e.what();
  } catch (const ArgError& e) {
    // Already worded as the invalid-args answer by Call::bad_arg.
    value = e.what();
  } catch (const std::exception& e) {
    value = serialize_command_error(
        CommandError("task " + std::to_string(job) + " panicked with message " + quoted_text(e.what())));
  } catch (...) {
    value = serialize_command_error(CommandError("task " + std::to_string(job) + " panicked"));
  }
  // Success and caught errors all meet here, so the page is answered in each case.
  inv.respond(ok, std::move(value));
  quiet_trim().finished();
}

}  // namespace

ojson serialize_command_error(const CommandError& e) {
  ojson out = ojson::object();
  out["existing"] = ojson(e.existing);
  out["message"] = e.message();
  return out;
}

// A call to ad_blocking without "on" reads: invalid args `on` for command `ad_blocking`: command
// ad_blocking missing required key on.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

void Call::bad_arg(std::string_view key, const std::string& reason) const {
  throw InvalidArgs(invalid_args_text(key, inv_.command, reason));
}

// A key present with null counts as given, so the typed readers report null as a wrong type and
// not as missing.
const json& Call::required(std::string_view key) const {
  if (inv_.args.is_object()) {
    auto it = inv_.args.find(key);
    if (it != inv_.args.end()) return *it;
  }
  bad_arg(key, "command " + inv_.command + " missing required key " + std::string(key));
}

// Missing, null and arguments that are no object all count as not given. The pointer leads into
// the invocation's arguments and is valid only while they are.
const json* Call::optional(std::string_view key) const {
  if (!inv_.args.is_object()) return nullptr;
  auto it = inv_.args.find(key);
  if (it == inv_.args.end() || it->is_null()) return nullptr;
  return &*it;
}

// Readers such as as_bool know only what is wrong with the value; this adds the key and the
// command. An InvalidArgs from required already has both, so it passes through and is not wrapped
// twice.
#define QM_READ(key, expr)                 \
  try {                                    \
    return expr;                           \
  } catch (const InvalidArgs&) {           \
    throw;                                 \
  } catch (const ArgError& e) {            \
    bad_arg(key, e.what());                \
  }

namespace {
// A refused path is a CommandError, so the page gets the object form and not the invalid-args
// text.
std::filesystem::path page_path(const std::string& text) {
  if (auto refusal = platform::full_path_refusal(text)) throw CommandError(*refusal);
  return platform::path_from_text(text);
}
bool as_bool(const json& v) {
  if (!v.is_boolean()) type_error(v, "a boolean");
  return v.get<bool>();
}
std::string as_text(const json& v) {
  if (!v.is_string()) type_error(v, "a string");
  return v.get<std::string>();
}
double as_number(const json& v) {
  if (!v.is_number()) type_error(v, "f64");
  return v.get<double>();
}
std::vector<std::string> as_texts(const json& v) {
  if (!v.is_array()) type_error(v, "a sequence");
  std::vector<std::string> out;
  // One element of the wrong type fails the whole list.
  for (auto& x : v) out.push_back(as_text(x));
  return out;
}
}  // namespace

bool Call::boolean(std::string_view key) const { QM_READ(key, as_bool(required(key))) }
std::optional<bool> Call::opt_boolean(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  QM_READ(key, std::optional<bool>(as_bool(*v)))
}
std::string Call::text(std::string_view key) const { QM_READ(key, as_text(required(key))) }
std::optional<std::string> Call::opt_text(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  QM_READ(key, std::optional<std::string>(as_text(*v)))
}
double Call::number(std::string_view key) const { QM_READ(key, as_number(required(key))) }
std::optional<double> Call::opt_number(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  QM_READ(key, std::optional<double>(as_number(*v)))
}
std::uint32_t Call::u32(std::string_view key) const {
  QM_READ(key, read_unsigned<std::uint32_t>(required(key), "u32"))
}
std::optional<std::uint32_t> Call::opt_u32(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  QM_READ(key, std::optional<std::uint32_t>(read_unsigned<std::uint32_t>(*v, "u32")))
}
std::uint64_t Call::u64(std::string_view key) const {
  QM_READ(key, read_unsigned<std::uint64_t>(required(key), "u64"))
}
std::optional<std::uint64_t> Call::opt_u64(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  QM_READ(key, std::optional<std::uint64_t>(read_unsigned<std::uint64_t>(*v, "u64")))
}
std::vector<std::string> Call::texts(std::string_view key) const { QM_READ(key, as_texts(required(key))) }
std::filesystem::path Call::path(std::string_view key) const { return page_path(text(key)); }
std::optional<std::filesystem::path> Call::opt_path(std::string_view key) const {
  auto t = opt_text(key);
  if (!t) return std::nullopt;
  return page_path(*t);
}
std::vector<std::filesystem::path> Call::paths(std::string_view key) const {
  std::vector<std::filesystem::path> out;
  for (const auto& t : texts(key)) out.push_back(page_path(t));
  return out;
}
// Accepts null as a value, whereas opt_value reports null as not given.
json Call::value(std::string_view key) const { return required(key); }
std::optional<json> Call::opt_value(std::string_view key) const {
  const json* v = optional(key);
  if (!v) return std::nullopt;
  return *v;
}
#undef QM_READ

void Dispatcher::add(std::string name, Runs runs, Handler handler) {
  if (table_.count(name)) {
    // Two handlers under one name are a programming error, so the process ends instead of picking
    // one.
    std::fprintf(stderr, "command %s registered twice\n", name.c_str());
    std::abort();
  }
  table_.emplace(std::move(name), Entry{runs, std::move(handler)});
}

void Dispatcher::add_with_body(std::string name, Runs runs, Handler handler) {
  // Copied first because add moves name away, and the entry is looked up afterwards.
  std::string key = name;
  add(std::move(name), runs, std::move(handler));
  table_.find(key)->second.body = true;
}

bool Dispatcher::takes_body(std::string_view name) const {
  auto it = table_.find(name);
  return it != table_.end() && it->second.body;
}

bool Dispatcher::has(std::string_view name) const { return table_.find(name) != table_.end(); }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (auto& [k, v] : table_) out.push_back(k);
  return out;
}

// False means no such command, and nothing has been answered. True means the handler ran or was
// queued, so for the task and blocking kinds the answer may come after the return.
bool Dispatcher::dispatch(Invocation inv) {
  // Names are 5 to 23 bytes; anything else cannot be a command.
  if (inv.command.size() < 5 || inv.command.size() > 23) return false;
  auto it = table_.find(inv.command);
  if (it == table_.end()) return false;
  const Entry& e = it->second;
  std::uint64_t job = platform::next_job_id();
  switch (e.runs) {
    case Runs::main:
      // Runs on the calling thread, so a slow handler here holds up the caller.
      run_and_answer(e.handler, inv, job);
      break;
    case Runs::task:
      // The job takes its own copy of the handler and owns the invocation, since both must outlast
      // this call.
      platform::spawn_task([h = e.handler, inv = std::move(inv), job]() mutable { run_and_answer(h, inv, job); });
      break;
    case Runs::blocking:
      platform::spawn_blocking(
          [h = e.handler, inv = std::move(inv), job]() mutable { run_and_answer(h, inv, job); });
      break;
  }
  return true;
}

Dispatcher& dispatcher() {
  static Dispatcher* d = new Dispatcher();
  return *d;
}

}  // namespace qm
