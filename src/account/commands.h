#pragma once
#include "core/dispatcher.h"

namespace qm::account {
// youtube_sign_in, youtube_sign_out, youtube_account, video_access, get_video.
void register_account_commands(Dispatcher& d);
}  // namespace qm::account
