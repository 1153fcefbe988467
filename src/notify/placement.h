// Where the card window goes: a corner of the primary display's work area (or
// its top middle), 392 logical pixels wide and as tall as its cards.
#pragma once
#include <optional>
#include <string_view>

#include "platform/app.h"

namespace qm {

inline constexpr int kToastWidth = 392;        // logical pixels
inline constexpr int kToastFirstHeight = 150;  // logical pixels, before the page has laid out its cards
inline constexpr double kToastMinHeight = 40;
inline constexpr double kToastMaxHeight = 900;

// The display the window is placed on: its work area in physical pixels and its scale factor.
struct ToastScreen {
  platform::Rect workarea;
  double scale = 1;
};

// The window's rectangle in physical pixels for a height in logical pixels at
// the corner, never wider or taller than the work area: "top-left", "top-center", "top-right", "bottom-left",
// "bottom-right"; any other text counts as the lower right, or the upper right
// when it begins with "top". Nothing without a screen.
std::optional<platform::Rect> toast_rect(const std::optional<ToastScreen>& screen, double height,
                                         std::string_view corner);

// A rectangle of toast_rect in whole logical pixels, kept inside the work area's
// logical bounds (rounded inward), as the window is placed; nothing at a scale of 0.
std::optional<platform::Rect> toast_logical_rect(const ToastScreen& screen, const platform::Rect& physical);

// toast_rect in logical pixels on the screen, as the window is made and placed.
std::optional<platform::Rect> toast_logical(const std::optional<ToastScreen>& screen, double height,
                                           std::string_view corner);

// The heights the page may ask for: 40 to 900 logical pixels.
double clamp_toast_height(double height);

// A number as a 32-bit pixel count: rounded, clamped to the range, NaN as 0.
int to_pixels(double value);

// The primary monitor (else the first) as a ToastScreen; nothing without a display. Main thread.
std::optional<ToastScreen> primary_toast_screen();

}  // namespace qm
