// Reading the signed-in account: a signed request to the account menu and,
// when that leaves the name or the e-mail address unknown, YouTube's own page
// in a hidden window; the diagnostic log holds cookie names, never values.
#pragma once
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "account/session.h"
#include "core/app_state.h"
#include "platform/invocation.h"

namespace qm::account {

struct Account {
  bool signedIn = false;
  std::string name, handle, photo, email, byline;
  bool premium = false;
};
ojson account_json(const Account& a);

// The text of a YouTube text object ({"simpleText"} or {"runs": [...]}).
std::string json_text(const json& v);
void append_runs_text(const json& runs, std::string& out);
// The first object, depth-first pre-order (keys ascending), that has key.
const json* find_object_with_key(const json& v, std::string_view key);
// Keys of at least 8 bytes ending "Renderer", or ending "ViewModel"; keys with
// bytes outside visible ASCII are left out (they go into the log).
void collect_renderer_keys(const json& v, std::set<std::string>& out);
// The first n characters (not bytes) of UTF-8 text.
std::string first_chars(std::string_view s, std::size_t n);

// The account the menu's answer names (none without a header or a name).
std::optional<Account> account_from_menu(const json& answer);
// The account an in-page answer gives (none for no answer).
std::optional<Account> account_from_page(const std::optional<json>& answer);
// The log word of an in-page answer.
std::string page_log_word(const std::optional<json>& answer);
// The direct check's log line (with its "\n").
std::string direct_log_line(std::uint64_t now, const Cookies& cookies, const std::optional<PageValues>& values,
                            const std::string& answer_field, const std::optional<Account>& account,
                            const json& answer);
// The log's text after a direct check: its last 19 lines and the new one.
std::string trimmed_log(std::string_view old, std::string_view line);
// The log file (none without a local data folder), and the writes to it
// (serialised, mode 0600, never through a link).
std::optional<std::filesystem::path> account_log_path();
void write_direct_log(const std::string& line);
void append_log(const std::string& line);

// The whole account script for a sentinel address.
std::string account_script(const std::string& sentinel);
// Merges the two answers as youtube_account does.
Account merge_accounts(const std::optional<Account>& direct, const std::optional<Account>& page);

std::optional<Account> read_account_direct(AppState& app, const Cookies& cookies);
std::optional<Account> read_account_in_page();
Account youtube_account(AppState& app);

}  // namespace qm::account
