/*
 * Registers the page's two translator commands and the raw route that delivers model bytes. The
 * first command returns a pair's model description and downloads the model if needed; the second
 * checks one of its files and answers with a URL under `qmRaw`. Fetching that URL runs the route,
 * which repeats the checks, since the request arrives on its own and the file may have changed
 * since.
 */
#include <system_error>

#include "platform/app.h"
#include "platform/raw_answers.h"
#include "translate/models.h"

namespace fs = std::filesystem;

namespace qm::translate {

void register_translate_commands(Dispatcher& d) {
  d.add("translation_model", Runs::blocking, [](Call& c) -> ojson {
    std::string from = c.text("from"), to = c.text("to");
    return translation_model(from, to, [](const ojson& p) { platform::emit_all("translation-progress", p); },
                             models_list_url());
  });
  // The bridge answers where the bytes are; the page's invoke fetches them
  // from the app scheme, so model files never travel as JSON.
  d.add("translation_model_file", Runs::blocking, [](Call& c) -> ojson {
    std::string pair = c.text("pair"), name = c.text("name");
    // Both rules exclude "/" and the name rule a leading ".", so the joined path names a direct
    // entry of the pair's folder.
    if (!valid_pair(pair) || !valid_local_name(name)) throw CommandError("Invalid file.");
    fs::path p = models_dir(pair) / name;
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() != fs::file_type::regular)
      throw CommandError("Couldn't read the translator: " +
                         (ec ? ec.message() : std::string(fs::exists(p, ec) ? "Not a regular file" : "No such file or directory")));
    ojson v = ojson::object();
    v["qmRaw"] = platform::raw_url("translation_model_file", {{"pair", pair}, {"name", name}});
    return v;
  });
  platform::add_raw_route("translation_model_file", [](const std::map<std::string, std::string>& q) {
    platform::RawAnswer a;
    auto pair = q.find("pair"), name = q.find("name");
    try {
      if (pair == q.end() || name == q.end() || !valid_pair(pair->second) || !valid_local_name(name->second))
        throw CommandError("Invalid file.");
      fs::path p = models_dir(pair->second) / name->second;
      std::error_code ec;
      if (fs::symlink_status(p, ec).type() != fs::file_type::regular)
        throw CommandError("Couldn't read the translator: No such file or directory");
      a.file = p;
    } catch (const CommandError& e) {
      // A route has no command reply to fail, so the error travels as a JSON body with status 400.
      a.status = 400;
      a.content_type = "application/json";
      a.body = serialize_command_error(e).dump();
    }
    return a;
  });
}

}  // namespace qm::translate
