/*
 * Binds the account functions to named commands on the dispatcher: a handler reads its arguments
 * from the call, runs the function behind it and hands back JSON, with null as the answer of
 * sign-in and sign-out.
 */
#include "account/commands.h"

#include "account/access.h"
#include "account/account.h"
#include "account/windows.h"
#include "core/app_state.h"

namespace qm::account {

void register_account_commands(Dispatcher& d) {
  d.add("youtube_sign_in", Runs::task, [](Call& c) -> ojson {
    auto title = c.opt_text("title");
    auto lang = c.opt_text("lang");
    youtube_sign_in(title, lang);
    return nullptr;
  });
  d.add("youtube_sign_out", Runs::task, [](Call&) -> ojson {
    youtube_sign_out();
    return nullptr;
  });
  d.add("youtube_account", Runs::blocking, [](Call&) -> ojson {
    // A read that throws is answered as a default Account, with signedIn false, so the caller gets
    // the usual shape instead of an error.
    try {
      return account_json(youtube_account(app_state()));
    } catch (...) {
      return account_json(Account{});
    }
  });
  d.add("video_access", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("videoId");
    return access_json(video_access(app_state(), id));
  });
  d.add("get_video", Runs::blocking, [](Call& c) -> ojson {
    std::string id = c.text("videoId");
    return get_video(app_state(), id);
  });
}

}  // namespace qm::account
