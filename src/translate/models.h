// Translation models for the page's offline translator: Mozilla's published
// list, the choice of an entry per language pair, the streamed download with
// its size and SHA-256 checks, and the pair folders under the local data folder.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.h"

namespace qm::translate {

// Where the model list is read: QM_TRANSLATION_MODELS_URL, else Mozilla's.
std::string models_list_url();

// "en", "haw": 2 or 3 lower-case ASCII letters.
bool valid_code(std::string_view code);
// "jaen": 4 to 6 lower-case ASCII letters.
bool valid_pair(std::string_view pair);
// 1 to 99 bytes of letters, digits, ".", "_", "-", not beginning with ".".
bool valid_local_name(std::string_view name);

struct ModelFile {
  std::string url;
  std::string name;
  std::optional<std::uint64_t> size;
  std::optional<std::string> hash;  // lower-case hex; only with a size
};
// A usable file spec (an object whose path is longer than two characters,
// ends in ".gz" and holds no ".."), else nothing.
std::optional<ModelFile> model_file_from_spec(const json& spec, const std::string& base_url);

struct Model {
  std::string pair, kind, model, lex;
  std::vector<std::string> vocabs;
  ojson to_json() const;
};

// The entry of a parsed model list for a pair: the files in order (model,
// shortlist, vocabularies) and the Model naming them. Throws CommandError.
struct Choice {
  Model model;
  std::vector<ModelFile> files;
};
Choice choose_from_list(const json& list, const std::string& from, const std::string& to);

// The folder's model.json as a complete Model: every name passes the name
// rule and names a regular file (no link) in the folder.
std::optional<Model> read_model(const std::filesystem::path& dir);

// Sends translation-progress at most every 200 ms, unless forced.
class ProgressReporter {
 public:
  using Send = std::function<void(const ojson&)>;
  ProgressReporter(std::string pair, Send send);
  void emit(std::uint64_t received, std::uint64_t total, bool forced);

 private:
  std::string pair_;
  Send send_;
  std::chrono::steady_clock::time_point last_;
};
void emit_translation_progress(ProgressReporter& reporter, std::uint64_t received, std::uint64_t total, bool forced);

// Fetches the list, the pair's files and writes model.json. Throws CommandError.
Model download_model(const std::string& from, const std::string& to, const std::filesystem::path& dir,
                     ProgressReporter& progress, const std::string& list_url);

// Held for the whole of a translation_model call.
std::mutex& model_lock();
// translation-models/<pair> in the local data folder; CommandError when unknown.
std::filesystem::path models_dir(const std::string& pair);

// The whole translation_model call: checks, lock, stored model or download.
ojson translation_model(const std::string& from, const std::string& to, const ProgressReporter::Send& send,
                        const std::string& list_url);
// The bytes of a pair's file for translation_model_file. Throws CommandError.
std::string read_model_file(const std::string& pair, const std::string& name);

// Registers translation_model and translation_model_file (blocking pool)
// and the raw route that serves the file's bytes to the page.
void register_translate_commands(Dispatcher& d);

}  // namespace qm::translate
