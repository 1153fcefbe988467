/*
 * Finds the latest uBlock Origin Lite release through GitHub's API, downloads the package and
 * unpacks it into a folder named after the version. check_latest_release produces the
 * LatestRelease that install_extension_files takes, and parse_latest_release does the checks on
 * the tag and the link, which later become a path and a request. The install works in a scratch
 * folder and renames the unpacked tree into place as its last real step, so a failed download or
 * check leaves the installed folders as they were.
 */
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "adblock/adblock.h"
#include "platform/archive.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json_read.h"

namespace qm::adblock {

using nlohmann::json;

// Defined in kept.cpp, so a change to the signature there has to be made here too.
bool is_release_tag(const std::string& t);

namespace {

// An empty variable counts as unset. Trailing slashes are cut because callers append paths that
// begin with one.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  std::string b = (v && *v) ? v : fallback;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

std::string scheme_of(const std::string& base) {
  auto p = base.find("://");
  // A base without "://" is treated as https.
  return p == std::string::npos ? "https" : base.substr(0, p);
}

platform::StreamOptions agent() {
  platform::StreamOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  o.stall = std::chrono::seconds(60);
  o.max_redirects = 5;
  o.user_agent = "quillmoor";
  // Redirects stay on the configured scheme: https in production.
  o.redirect_protocols = scheme_of(github_web_base());
  return o;
}

// Writes the high half of each byte first, in lower case, so 0x3A gives "3a". parse_latest_release
// lowers the published digest to match, which lets the install compare plain strings.
std::string hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[d[i] >> 4];
    out += digits[d[i] & 15];
  }
  return out;
}

}  // namespace

std::string github_api_base() { return env_or("QM_GITHUB_API_BASE", "https://api.github.com"); }
std::string github_web_base() { return env_or("QM_GITHUB_BASE", "https://github.com"); }
std::string release_download_prefix() { return github_web_base() + "/uBlockOrigin/uBOL-home/releases/download/"; }

Outcome<LatestRelease> parse_latest_release(const std::string& body, const std::string& prefix) {
  json j = platform::read_json(body);
  if (j.is_discarded()) return Failure("GitHub's answer wasn't as expected.");
  std::string tag;
  if (j.is_object() && j.contains("tag_name") && j["tag_name"].is_string()) tag = j["tag_name"].get<std::string>();
  // A missing tag, or one that isn't a string, is still empty here and fails the same check.
  if (!is_release_tag(tag)) return Failure("uBlock Origin Lite's latest release wasn't as expected.");
  const json* asset = nullptr;
  if (j.contains("assets") && j["assets"].is_array()) {
    for (const auto& a : j["assets"]) {
      if (!a.is_object() || !a.contains("name") || !a["name"].is_string()) continue;
      std::string n = a["name"].get<std::string>();
      // The length test comes first because n.size() - 9 would wrap round for a shorter name. The
      // first match wins.
      if (n.size() >= 9 && n.compare(n.size() - 9, 9, ".edge.zip") == 0) {
        asset = &a;
        break;
      }
    }
  }
  if (!asset) return Failure("uBlock Origin Lite's latest release has no Edge build.");
  std::string url;
  if (asset->contains("browser_download_url") && (*asset)["browser_download_url"].is_string())
    url = (*asset)["browser_download_url"].get<std::string>();
  // The prefix includes the configured base, so a link to another host or repository fails here.
  if (url.size() < prefix.size() || url.compare(0, prefix.size(), prefix) != 0)
    return Failure("uBlock Origin Lite's download link wasn't as expected.");
  LatestRelease r;
  r.version = tag;
  r.download_url = url;
  if (asset->contains("digest") && (*asset)["digest"].is_string()) {
    std::string d = (*asset)["digest"].get<std::string>();
    // A digest of another kind leaves r.digest unset, and the install then has only the size to
    // compare.
    if (d.size() >= 7 && d.rfind("sha256:", 0) == 0) {
      std::string rest = d.substr(7);
      for (char& c : rest)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      r.digest = rest;
    }
  }
  if (asset->contains("size") && (*asset)["size"].is_number_unsigned()) r.size = (*asset)["size"].get<std::uint64_t>();
  return r;
}

Outcome<LatestRelease> check_latest_release() {
  platform::StreamOptions o = agent();
  o.headers = {{"Accept", "application/vnd.github+json"}};
  std::string body;
  constexpr std::size_t kCap = 8u * 1024 * 1024;
  auto res = platform::stream_get(github_api_base() + "/repos/uBlockOrigin/uBOL-home/releases/latest", o,
                                  [](int, const std::string&) {},
                                  [&](const char* d, std::size_t n) {
                                    // Tested before appending, so body never grows past 8 MiB.
                                    if (body.size() + n > kCap) return false;
                                    body.append(d, n);
                                    return true;
                                  });
  if (res.outcome == platform::StreamResult::Outcome::request)
    return Failure("Couldn't reach uBlock Origin Lite's GitHub page: " + res.error);
  if (res.outcome != platform::StreamResult::Outcome::ok)
    return Failure(res.error.empty() ? std::string("the answer couldn't be read") : res.error);
  return parse_latest_release(body, release_download_prefix());
}

// Expects a release that passed parse_latest_release, since the version goes into a folder name.
// Returns that bare name, not a path, which is the form extension_present joins to the extensions
// folder.
Outcome<std::string> install_extension_files(const fs::path& base, const LatestRelease& release) {
  const fs::path scratch = base / "ubol-download";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  // create_directories also returns false when the folder already exists, so ec decides whether it
  // failed.
  if (!fs::create_directories(scratch, ec) && ec) return Failure(ec.message());
  auto drop = [&] {
    std::error_code e;
    fs::remove_all(scratch, e);
  };
  const fs::path zip = scratch / "uBOLite.zip";
  std::ofstream out(zip, std::ios::binary | std::ios::trunc);
  if (!out) return Failure("Couldn't create " + zip.string());
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  constexpr std::uint64_t kCap = 64ull * 1024 * 1024;
  std::uint64_t count = 0;
  bool write_failed = false, capped = false;
  auto res = platform::stream_get(release.download_url, agent(), [](int, const std::string&) {},
                                  [&](const char* d, std::size_t n) {
                                    // 64 KiB pieces at most, never past the cap.
                                    while (n > 0) {
                                      std::size_t piece = std::min<std::size_t>(n, 65536);
                                      // With 10 bytes of room left and 65536 offered, 10 are
                                      // written, and the next round finds no room and sets capped.
                                      // A file of exactly 64 MiB never gets that far, because n is
                                      // already 0.
                                      if (count + piece > kCap) piece = static_cast<std::size_t>(kCap - count);
                                      if (piece == 0) {
                                        capped = true;
                                        return false;
                                      }
                                      // Hashing each piece as it is written saves reading the file
                                      // a second time.
                                      EVP_DigestUpdate(md.get(), d, piece);
                                      out.write(d, static_cast<std::streamsize>(piece));
                                      if (!out) {
                                        write_failed = true;
                                        return false;
                                      }
                                      count += piece;
                                      d += piece;
                                      n -= piece;
                                    }
                                    return true;
                                  });
  // Closed before unpacking, because the archive is opened again by path and needs the buffered
  // bytes on disk.
  out.close();
  if (write_failed) return Failure("Couldn't write " + zip.string());
  // A capped transfer passes over this branch, so that it isn't reported as a network error.
  if (!capped && res.outcome != platform::StreamResult::Outcome::ok) {
    drop();
    return Failure("Couldn't download uBlock Origin Lite: " + res.error);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  // A size of 0 means unknown and skips that comparison, as an unset digest skips the other. With
  // a size of 1000 and a count of 990 the download is dropped before anything is unpacked.
  if ((release.size != 0 && count != release.size) || (release.digest && *release.digest != hex(digest, len))) {
    drop();
    return Failure("uBlock Origin Lite didn't download correctly. It'll try again next time.");
  }
  const Failure unexpected("uBlock Origin Lite's download wasn't as expected.");
  const fs::path x = scratch / "x";
  if (!fs::create_directory(x, ec) && ec) return Failure(ec.message());
  platform::UnpackLimits limits;
  limits.plain_only = true;
  limits.max_bytes = 512ull * 1024 * 1024;
  limits.max_entries = 20000;
  // A result that tests true is a failure.
  if (platform::unpack_archive(zip, x, limits)) {
    drop();
    return unexpected;
  }
  auto manifest_text = platform::read_file(x / "manifest.json");
  json manifest = manifest_text ? platform::read_json(*manifest_text) : json();
  // The number 3.0 compares equal to 3 in this JSON library, hence the separate integer test. The
  // manifest's version must equal the tag so that the folder's name tells what is in it.
  if (!manifest.is_object() || !manifest.contains("manifest_version") || manifest["manifest_version"] != 3 ||
      !manifest["manifest_version"].is_number_integer() || !manifest.contains("version") ||
      !manifest["version"].is_string() || manifest["version"].get<std::string>() != release.version) {
    drop();
    return unexpected;
  }
  const std::string name = "uBOLite-" + release.version;
  const fs::path ext = extensions_folder(base);
  if (!fs::create_directories(ext, ec) && ec) return Failure(ec.message());
  // A rename can't replace a directory that has files in it, so an earlier copy of this version
  // goes first. Scratch and target both lie under base, which lets the tree move without being
  // copied.
  fs::remove_all(ext / name, ec);
  fs::rename(x, ext / name, ec);
  if (ec) return Failure("Couldn't put uBlock Origin Lite in place: " + ec.message());
  drop();
  return name;
}

// Merges into the target: files of the same name are overwritten and others already there stay. It
// stops at the first error and leaves what it has copied so far.
std::optional<std::string> copy_folder_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return ec.message();
  fs::directory_iterator it(from, ec), end;
  if (ec) return ec.message();
  for (; it != end; it.increment(ec)) {
    if (ec) return ec.message();
    // symlink_status describes the link itself; plain status would report what it points to, and
    // the test for links below would never match.
    auto st = it->symlink_status(ec);
    if (ec) return ec.message();
    const fs::path target = to / it->path().filename();
    // Links are not followed: they could reach outside the package.
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      if (auto e = copy_folder_tree(it->path(), target)) return e;
    } else if (fs::is_regular_file(st)) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return ec.message();
    }
  }
  return std::nullopt;
}

}  // namespace qm::adblock
