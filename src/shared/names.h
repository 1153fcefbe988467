// Names and values the application and its setup program both rely on. The
// two programs share no code beyond the framework layer; this header is what
// keeps the installed files, the running copy and the setup in agreement.
#pragma once

namespace qm::names {

inline constexpr const char* kProductName = "Quillmoor";
inline constexpr const char* kAppVersion = "1.0.0";
// The application identifier: names its data folders, its runtime folder and
// its menu entry.
inline constexpr const char* kAppIdentifier = "com.quillmoor.app";
// The application's executable, as installed.
inline constexpr const char* kAppExecutable = "quillmoor";
// The X11 window class of the application's windows (WM_CLASS class part).
inline constexpr const char* kAppWindowClass = "Quillmoor";

// The running copy's private folder: $XDG_RUNTIME_DIR/<identifier>, or this
// prefix followed by the uid where no runtime folder is set.
inline constexpr const char* kRuntimeFallbackPrefix = "/tmp/quillmoor-";
// The running copy's Unix socket in that folder, and the one-byte message
// that makes it save and quit.
inline constexpr const char* kEventsSocketName = "events.sock";
inline constexpr char kQuitMessage = 'Q';

// Window background of both programs: RGBA 18, 17, 16, 255.
inline constexpr unsigned char kDarkBackground[4] = {18, 17, 16, 255};

}  // namespace qm::names
