// The setup program's own names and values.
#pragma once
#include <chrono>

#include "shared/names.h"

namespace qm::setup {

inline constexpr const char* kSetupProductName = "Quillmoor Setup";
inline constexpr const char* kSetupIdentifier = "com.quillmoor.setup";
inline constexpr const char* kSetupVersion = names::kAppVersion;
inline constexpr const char* kWindowLabel = "setup";

// In the installation folder.
inline constexpr const char* kNewSuffix = ".new";
inline constexpr const char* kUninstallerName = "uninstall-quillmoor";
inline constexpr const char* kIconName = "quillmoor.png";
// The menu and desktop entry's file name.
inline constexpr const char* kEntryFileName = "com.quillmoor.app.desktop";
inline constexpr const char* kEntryComment = "Follow your favourite YouTube creators";
// The uninstall record: $XDG_DATA_HOME/com.quillmoor.setup/uninstall.json.
inline constexpr const char* kUninstallRecordName = "uninstall.json";

inline constexpr const char* kProposedFolderName = "Quillmoor";
inline constexpr const char* kUninstallSwitch = "--uninstall";

// The token an install or uninstall fails with while the installed copy runs.
inline constexpr const char* kRunningToken = "RUNNING";
// An uninstall that finds no folder it may work on.
inline constexpr const char* kNotFoundSentence = "Couldn't find where Quillmoor is installed";

// How long closing a running copy waits: per process, then for the
// processes it had started, checked every 300 ms.
inline constexpr std::chrono::milliseconds kCloseWaitPerProcess{10000};
inline constexpr std::chrono::milliseconds kCloseWaitDescendants{10000};
inline constexpr std::chrono::milliseconds kCloseCheckInterval{300};

}  // namespace qm::setup
