/*
 * Finds, downloads and stores the model files for one language pair. A request first tries the
 * pair's folder; if `read_model` finds no complete model there, the published list is fetched, an
 * entry chosen, and its files streamed through gzip and SHA-256 into place. `model.json` is
 * written after every file has arrived, so its presence marks a finished download. One
 * process-wide lock covers the whole sequence, and failures surface as `CommandError` with text
 * for the page.
 */
#include "translate/models.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "platform/file_writer.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/json_read.h"

namespace fs = std::filesystem;

namespace qm::translate {
namespace {

constexpr const char* kListUrl =
    "https://storage.googleapis.com/moz-fx-translations-data--303e-prod-translations-data/db/models.json";
constexpr std::size_t kMaxListBytes = 64u * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;

const char* const kUnreachable = "Couldn't reach Mozilla's translators.";
const char* const kUnexpected = "Mozilla's list of translators wasn't as expected.";
const char* const kBadDownload = "The translator didn't download correctly. Try again.";

// True for an empty string as well, so callers test the length themselves.
bool lower_letters(std::string_view s) {
  for (char c : s)
    if (c < 'a' || c > 'z') return false;
  return true;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// These limits cover connecting and silence on the line, not the total time: a slow download may
// run on as long as bytes keep coming.
platform::StreamOptions client_options() {
  platform::StreamOptions o;
  o.connect_timeout = std::chrono::seconds(15);
  o.stall = std::chrono::seconds(30);
  o.user_agent = "quillmoor";
  return o;
}

// Two digits per byte, high half first: 0xA7 gives 10 and 7, hence "a7". Lower case matters
// because the result is compared as text with a hash passed through `to_lower`.
std::string lower_hex(const unsigned char* p, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

std::string to_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

// `symlink_status` doesn't follow links, so a link to a regular file is refused. A failed lookup
// also yields false.
bool is_plain_file(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

// Asks for a file's compressed length without fetching it. 0 stands for unknown and is no error,
// as the figure only feeds the progress total. Up to 19 digits are accepted because the largest
// such number still fits in 64 bits, so the sum below can't overflow.
std::uint64_t head_length(const std::string& url) {
  auto o = client_options();
  o.head = true;
  std::string length;
  auto r = platform::stream_get(
      url, o, [&](int, const std::string& cl) { length = cl; }, [](const char*, std::size_t) { return true; });
  if (r.outcome != platform::StreamResult::Outcome::ok || length.empty() || length.size() > 19) return 0;
  std::uint64_t v = 0;
  for (char c : length) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// One file: GET, count, inflate, hash, write to <name>.part, check, rename.
// Answers this file's compressed byte count.
std::uint64_t fetch_file(const ModelFile& f, const fs::path& dir, std::uint64_t carried, std::uint64_t total,
                         ProgressReporter& progress) {
  platform::ReplacingFile out;
  fs::path final_path = dir / f.name;
  // Data goes to the `.part` file and takes the final name at `commit`, so an interrupted download
  // doesn't pass for a finished file.
  if (auto e = out.open(final_path, dir / (f.name + ".part"), 0644))
    throw CommandError("Couldn't download the translator: " + *e);

  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so `inflate` also
  // verifies each member's checksum and length.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw CommandError("Couldn't download the translator: zlib failed");
  // Declared once initialisation has succeeded, so zlib's state is released on every later exit,
  // throws included.
  std::unique_ptr<z_stream, void (*)(z_stream*)> z_guard(&z, [](z_stream* s) { inflateEnd(s); });
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);

  std::vector<unsigned char> buf(kChunk);
  std::uint64_t received = 0, unpacked = 0;
  bool member_done = false;
  std::string failure;      // the error text of a read, unpack or write failure
  bool oversize = false;

  auto on_chunk = [&](const char* data, std::size_t n) -> bool {
    received += n;
    progress.emit(carried + received, total, false);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(n);
    bool full = false;  // the last inflate filled the buffer: more may be pending
    // Input can be used up while zlib still holds output, so a full buffer forces another pass. A
    // chunk that unpacks to 150 KiB takes passes of 64, 64 and 22 KiB; the last leaves room in the
    // buffer, which ends the loop. If the output stops exactly at a buffer's end, the extra pass
    // yields nothing and the loop breaks.
    while (z.avail_in > 0 || full) {
      if (member_done && z.avail_in == 0) break;
      if (member_done) {
        // Concatenated gzip members make one stream.
        inflateReset(&z);
        member_done = false;
      }
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      // `Z_BUF_ERROR` only means that no progress was possible with the input at hand; the next
      // chunk may continue the stream, so it isn't treated as a failure.
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        failure = z.msg ? z.msg : "invalid compressed data";
        return false;
      }
      std::size_t got = buf.size() - z.avail_out;
      full = got == buf.size();
      if (got) {
        unpacked += got;
        // A bad file cannot fill the disk: stop once it is longer than announced.
        if (f.size && unpacked > *f.size) {
          oversize = true;
          return false;
        }
        EVP_DigestUpdate(md.get(), buf.data(), got);
        if (auto e = out.write(buf.data(), got)) {
          failure = *e;
          return false;
        }
      }
      if (rc == Z_STREAM_END) member_done = true;
      else if (rc == Z_BUF_ERROR && got == 0) break;
    }
    return true;
  };
  auto r = platform::stream_get(f.url, client_options(), nullptr, on_chunk);
  // Checked ahead of the outcome: the callback stopped this transfer itself, and the user should
  // get the "Try again" text instead of a transfer error.
  if (oversize) {
    out.discard();
    throw CommandError(kBadDownload);
  }
  if (r.outcome != platform::StreamResult::Outcome::ok) {
    out.discard();
    throw CommandError("Couldn't download the translator: " + (failure.empty() ? r.error : failure));
  }
  // A transfer can succeed and still stop inside a gzip member, or bring no data at all. Only a
  // stream that ended on a member boundary gets past here.
  if (!member_done) {
    out.discard();
    throw CommandError("Couldn't download the translator: unexpected end of compressed data");
  }
  // `model_file_from_spec` sets a hash only when it has a size, which is what makes `*f.size`
  // valid here. Size and digest both describe the unpacked bytes.
  if (f.hash) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(md.get(), digest, &len);
    if (unpacked != *f.size || lower_hex(digest, len) != *f.hash) {
      out.discard();
      throw CommandError(kBadDownload);
    }
  }
  if (auto e = out.commit()) throw CommandError(*e);
  // The compressed count, not `unpacked`, because the progress total is built from compressed
  // lengths.
  return received;
}

}  // namespace

std::string models_list_url() {
  const char* v = std::getenv("QM_TRANSLATION_MODELS_URL");
  return v && *v ? std::string(v) : std::string(kListUrl);
}

bool valid_code(std::string_view code) { return code.size() >= 2 && code.size() <= 3 && lower_letters(code); }

bool valid_pair(std::string_view pair) { return pair.size() >= 4 && pair.size() <= 6 && lower_letters(pair); }

bool valid_local_name(std::string_view name) {
  if (name.empty() || name.size() > 99 || name[0] == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<ModelFile> model_file_from_spec(const json& spec, const std::string& base_url) {
  if (!spec.is_object()) return std::nullopt;
  auto p = spec.find("path");
  if (p == spec.end() || !p->is_string()) return std::nullopt;
  std::string path = p->get<std::string>();
  if (path.size() <= 2 || !ends_with(path, ".gz") || path.find("..") != std::string::npos) return std::nullopt;
  ModelFile f;
  f.url = base_url + "/" + path;
  auto slash = path.rfind('/');
  // Only the last path segment is kept, without its ".gz": "a/b/model.bin.gz" is stored as
  // "model.bin", since the data is written unpacked. A path such as "a/.gz" leaves an empty name,
  // which `choose_from_list` rejects.
  f.name = slash == std::string::npos ? path : path.substr(slash + 1);
  while (ends_with(f.name, ".gz")) f.name.resize(f.name.size() - 3);
  // A negative or non-integer size counts as absent, and the hash is then ignored too. For the
  // main model file that means rejection, as `choose_from_list` insists on its hash.
  auto s = spec.find("uncompressedSize");
  if (s != spec.end() && s->is_number_unsigned()) f.size = s->get<std::uint64_t>();
  else if (s != spec.end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
    f.size = static_cast<std::uint64_t>(s->get<std::int64_t>());
  auto h = spec.find("uncompressedHash");
  if (f.size && h != spec.end() && h->is_string()) f.hash = to_lower(h->get<std::string>());
  return f;
}

ojson Model::to_json() const {
  ojson v = ojson::object();
  v["pair"] = pair;
  v["kind"] = kind;
  v["model"] = model;
  v["lex"] = lex;
  v["vocabs"] = vocabs;
  return v;
}

Choice choose_from_list(const json& list, const std::string& from, const std::string& to) {
  if (!list.is_object()) throw CommandError(kUnexpected);
  auto b = list.find("baseUrl");
  if (b == list.end() || !b->is_string()) throw CommandError(kUnexpected);
  std::string base = b->get<std::string>();
  while (!base.empty() && base.back() == '/') base.pop_back();

  // The list joins the codes with a hyphen while folders and `Model::pair` don't: "ja" and "en"
  // are looked up as "ja-en" but stored as "jaen".
  const json* entries = nullptr;
  if (auto m = list.find("models"); m != list.end() && m->is_object())
    if (auto e = m->find(from + "-" + to); e != m->end() && e->is_array()) entries = &*e;
  if (!entries) throw CommandError("NO_MODEL");
  const json* best = nullptr;
  // Starts one above the worst rank, so any released entry beats it. Lower ranks win and the
  // strict comparison keeps the earlier of equals: with "tiny" (1), "base-memory" (0) and a second
  // "base-memory", the middle entry is chosen.
  int best_pref = 3;
  for (const auto& e : *entries) {
    if (!e.is_object()) continue;
    auto rs = e.find("releaseStatus");
    // A prefix test: any status that begins with "Release" qualifies, not just the bare word.
    if (rs == e.end() || !rs->is_string() || rs->get<std::string>().rfind("Release", 0) != 0) continue;
    auto a = e.find("architecture");
    std::string arch = a != e.end() && a->is_string() ? a->get<std::string>() : "";
    int pref = arch == "base-memory" ? 0 : arch == "tiny" ? 1 : 2;
    if (pref < best_pref) {
      best = &e;
      best_pref = pref;
    }
  }
  if (!best) throw CommandError("NO_MODEL");

  Choice c;
  auto a = best->find("architecture");
  c.model.pair = from + to;
  c.model.kind = a != best->end() && a->is_string() ? a->get<std::string>() : "";
  // A null value standing in for a missing `files` object, so `spec` finds nothing and the entry
  // fails with the missing model message.
  static const json kNone;
  auto files_it = best->find("files");
  const json& files = files_it != best->end() && files_it->is_object() ? *files_it : kNone;
  auto spec = [&](const char* role) -> std::optional<ModelFile> {
    if (!files.is_object()) return std::nullopt;
    auto it = files.find(role);
    return it == files.end() ? std::nullopt : model_file_from_spec(*it, base);
  };
  auto model = spec("model");
  if (!model || !model->hash) throw CommandError("Mozilla's translator is missing its model file.");
  auto lex = spec("lexicalShortlist");
  if (!lex) throw CommandError("Mozilla's translator is missing its shortlist file.");
  // The order is a contract: the lines below read index 0 as the model, 1 as the shortlist and the
  // rest as vocabularies. One shared vocabulary gives three files, a separate pair gives four,
  // source before target.
  c.files = {*model, *lex};
  if (auto v = spec("vocab")) {
    c.files.push_back(*v);
  } else {
    auto s = spec("srcVocab"), t = spec("trgVocab");
    if (!s || !t) throw CommandError("Mozilla's translator is missing its vocabulary file.");
    c.files.push_back(*s);
    c.files.push_back(*t);
  }
  for (const auto& f : c.files)
    if (!valid_local_name(f.name)) throw CommandError(kUnexpected);
  c.model.model = c.files[0].name;
  c.model.lex = c.files[1].name;
  for (std::size_t i = 2; i < c.files.size(); ++i) c.model.vocabs.push_back(c.files[i].name);
  return c;
}

// Any doubt about the stored copy gives nothing instead of an error, which makes
// `translation_model` download the pair again.
std::optional<Model> read_model(const fs::path& dir) {
  if (!is_plain_file(dir / "model.json")) return std::nullopt;
  auto text = platform::read_file(dir / "model.json");
  if (!text) return std::nullopt;
  json v = platform::read_json(*text);
  if (!v.is_object()) return std::nullopt;
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = v.find(k);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto pair = str("pair"), kind = str("kind"), model = str("model"), lex = str("lex");
  auto vit = v.find("vocabs");
  // One vocabulary serves both languages, two are source and target; these are the only counts
  // `choose_from_list` produces.
  if (!pair || !kind || !model || !lex || vit == v.end() || !vit->is_array() || vit->empty() || vit->size() > 2)
    return std::nullopt;
  Model m{*pair, *kind, *model, *lex, {}};
  for (const auto& x : *vit) {
    if (!x.is_string()) return std::nullopt;
    m.vocabs.push_back(x.get<std::string>());
  }
  std::vector<std::string> names = {m.model, m.lex};
  names.insert(names.end(), m.vocabs.begin(), m.vocabs.end());
  // Names come from a file on disk, so they must pass the name rule before being joined to the
  // folder. One deleted model file is enough to make the whole model count as absent.
  for (const auto& n : names)
    if (!valid_local_name(n) || !is_plain_file(dir / n)) return std::nullopt;
  return m;
}

// Backdating the last send by a second, well over the 200 ms interval, lets the first report
// through even when it isn't forced.
ProgressReporter::ProgressReporter(std::string pair, Send send)
    : pair_(std::move(pair)), send_(std::move(send)), last_(std::chrono::steady_clock::now() - std::chrono::seconds(1)) {}

void ProgressReporter::emit(std::uint64_t received, std::uint64_t total, bool forced) {
  auto now = std::chrono::steady_clock::now();
  // Reports that come too early are dropped, not queued, so closing figures must be forced. A
  // forced report also restarts the interval.
  if (!forced && now - last_ <= std::chrono::milliseconds(200)) return;
  last_ = now;
  ojson p = ojson::object();
  p["pair"] = pair_;
  p["received"] = received;
  p["total"] = total;
  if (send_) send_(p);
}

void emit_translation_progress(ProgressReporter& reporter, std::uint64_t received, std::uint64_t total, bool forced) {
  reporter.emit(received, total, forced);
}

Model download_model(const std::string& from, const std::string& to, const fs::path& dir, ProgressReporter& progress,
                     const std::string& list_url) {
  std::string body;
  bool too_big = false;
  auto r = platform::stream_get(list_url, client_options(), nullptr, [&](const char* d, std::size_t n) {
    // Tested before appending, so the buffered list never exceeds the limit; returning false stops
    // the transfer.
    if (body.size() + n > kMaxListBytes) {
      too_big = true;
      return false;
    }
    body.append(d, n);
    return true;
  });
  if (r.outcome != platform::StreamResult::Outcome::ok || too_big) throw CommandError(kUnreachable);
  json list = platform::read_json(body);
  if (list.is_discarded()) throw CommandError(kUnreachable);
  // The choice comes before the folder is created, so an unsupported pair leaves nothing behind on
  // disk.
  Choice c = choose_from_list(list, from, to);

  std::uint64_t total = 0;
  // A file of unknown length adds 0, so the total can be lower than what is finally received.
  for (const auto& f : c.files) total += head_length(f.url);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw CommandError(ec.message());
  emit_translation_progress(progress, 0, total, true);
  std::uint64_t carried = 0;
  // `carried` is what earlier files brought in, so progress runs on across files: after a first
  // file of 30 bytes, the second one's reports start from 30.
  for (const auto& f : c.files) carried += fetch_file(f, dir, carried, total, progress);
  emit_translation_progress(progress, total, total, true);
  // Must stay last: `read_model` takes this file as the sign that the others are in place.
  if (auto e = platform::write_file_atomic(dir / "model.json", c.model.to_json().dump())) throw CommandError(*e);
  return c.model;
}

std::mutex& model_lock() {
  static std::mutex m;
  return m;
}

fs::path models_dir(const std::string& pair) {
  auto base = platform::local_data_dir();
  if (!base) throw CommandError("unknown path");
  return *base / "translation-models" / pair;
}

ojson translation_model(const std::string& from, const std::string& to, const ProgressReporter::Send& send,
                        const std::string& list_url) {
  if (!valid_code(from) || !valid_code(to) || from == to) throw CommandError("Invalid language.");
  // Taken before looking at the folder, so a second request for the same pair waits and then finds
  // the stored model instead of writing the same `.part` files. Requests for other pairs wait as
  // well.
  std::lock_guard lock(model_lock());
  std::string pair = from + to;
  fs::path dir = models_dir(pair);
  if (auto m = read_model(dir)) return m->to_json();
  ProgressReporter progress(pair, send);
  return download_model(from, to, dir, progress, list_url).to_json();
}

std::string read_model_file(const std::string& pair, const std::string& name) {
  if (!valid_pair(pair) || !valid_local_name(name)) throw CommandError("Invalid file.");
  fs::path p = models_dir(pair) / name;
  if (!is_plain_file(p)) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    std::string why = ec ? ec.message() : st.type() == fs::file_type::not_found ? "No such file or directory"
                                                                                 : "Not a regular file";
    throw CommandError("Couldn't read the translator: " + why);
  }
  auto bytes = platform::read_file(p);
  if (!bytes) throw CommandError("Couldn't read the translator: the file could not be read");
  return *bytes;
}

}  // namespace qm::translate
