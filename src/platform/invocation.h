// One command call from a page, as the bridge hands it to the command handler.
#pragma once
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace qm {

using json = nlohmann::json;           // objects with sorted keys
using ojson = nlohmann::ordered_json;  // records written in declaration order

struct Invocation {
  std::string command;
  json args = json::object();
  std::string window;  // label of the calling window
  std::string body;    // raw body (only for commands that take one)
  std::map<std::string, std::string> headers;
  // Takes exactly one answer, from any thread: ok=true with the result, or
  // ok=false with the error value exactly as the page must receive it.
  std::function<void(bool ok, ojson value)> respond;
};

}  // namespace qm
