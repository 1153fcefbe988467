// Ad blocking: the published uBlock Origin Lite package, kept current on disk and
// turned into WebKit content filters that every window applies.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::adblock {

namespace fs = std::filesystem;

// ---- Files -----------------------------------------------------------------

// What adblock.json remembers of the installed copy.
struct Kept {
  std::string version;            // release tag; empty when none
  std::string folder;             // subfolder of extensions; empty when none
  std::optional<std::string> id;  // the profile's id for it; none until added
  std::uint64_t checked = 0;      // last check that found it current, or last install
  bool operator==(const Kept&) const = default;
};

// The local data folder, else the app's private temporary folder.
fs::path adblock_base_folder();
fs::path extensions_folder(const fs::path& base);
fs::path kept_path(const fs::path& base);

Kept parse_kept(const std::string& text);
std::string kept_text(const Kept& k);
Kept read_kept(const fs::path& base);
void write_kept(const fs::path& base, const Kept& k);
bool extension_present(const fs::path& base, const Kept& k);
std::uint64_t unix_now();

// ---- Release check and installation ----------------------------------------

struct LatestRelease {
  std::string version;
  std::string download_url;
  std::optional<std::string> digest;  // lower-case hex SHA-256
  std::uint64_t size = 0;
};

// GitHub's REST and web bases, from QM_GITHUB_API_BASE and QM_GITHUB_BASE
// (https://api.github.com and https://github.com when unset).
std::string github_api_base();
std::string github_web_base();
std::string release_download_prefix();

// A failure is one sentence for the user.
struct Failure {
  explicit Failure(std::string t) : text(std::move(t)) {}
  std::string text;
  bool operator==(const Failure&) const = default;
};
template <class T>
using Outcome = std::variant<T, Failure>;

// The latest-release answer's body read as the check reads it.
Outcome<LatestRelease> parse_latest_release(const std::string& body, const std::string& download_prefix);
Outcome<LatestRelease> check_latest_release();
// Downloads, verifies and unpacks the release into extensions; answers the new folder's name.
Outcome<std::string> install_extension_files(const fs::path& base, const LatestRelease& release);
std::optional<std::string> copy_folder_tree(const fs::path& from, const fs::path& to);

// ---- Rules -----------------------------------------------------------------

// Declarative network rules (the package's rule files, all enabled sets together)
// as WebKit content-blocker lists of at most `chunk` rules each. Rules that
// cannot be said exactly in WebKit's terms are skipped, never widened.
struct Converted {
  std::vector<nlohmann::json> lists;  // each a JSON array of WebKit rules
  std::size_t rules = 0;              // WebKit rules in all, allow rules counted once
  std::size_t kept = 0;               // declarative rules converted
  std::size_t skipped = 0;            // declarative rules left out
  std::map<std::string, std::size_t> skipped_by;  // and why
  // "N kept as M WebKit rules in L lists, S skipped: reason n; ..." for the log.
  std::string summary() const;
};
// What the conversion knows of the app's pages: the sites of YouTube's player
// frame, against which a rule's first or third party is judged.
struct ConvertContext {
  std::vector<std::string> youtube_sites{"youtube.com", "youtube-nocookie.com"};
};
Converted convert_rules(const std::vector<nlohmann::json>& rule_sets, std::size_t chunk = 50000,
                        const ConvertContext& ctx = {});
// The rule files the manifest names and enables, read from the package folder.
Outcome<std::vector<nlohmann::json>> read_enabled_rule_sets(const fs::path& folder);

// ---- The profile's extensions ----------------------------------------------

struct ExtensionInfo {
  std::string id;
  std::string name;
  bool enabled = false;
};
bool looks_like_ublock(const ExtensionInfo& e);

// The four operations the run needs, each blocking its caller.
class Profile {
 public:
  virtual ~Profile() = default;
  virtual Outcome<std::vector<ExtensionInfo>> list() = 0;
  virtual Outcome<std::string> add(const fs::path& folder) = 0;  // the new id
  virtual std::optional<Failure> enable(const std::string& id, bool on) = 0;
  virtual std::optional<Failure> remove(const std::string& id) = 0;
};

// What a run reaches outside itself, so tests can stand in for each.
struct RunWorld {
  fs::path base;
  Profile* profile = nullptr;
  std::function<Outcome<LatestRelease>()> check = check_latest_release;
  std::function<Outcome<std::string>(const LatestRelease&)> install;
  std::function<std::uint64_t()> now = unix_now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct AdblockStatus {
  bool on = false;
  std::optional<std::string> version;
};

// One ad_blocking run: the profile's extensions made to match `on`.
Outcome<AdblockStatus> run_ad_blocking(RunWorld& world, bool on);
// At start, before any window: leftovers of earlier runs go.
void clean_adblock_folders(const fs::path& base);

// The profile of the app's web views: a record of ours plus WebKit content filters.
Profile& web_profile();
// Enabled entries loaded into every window (at start).
void load_enabled_filters();

}  // namespace qm::adblock
