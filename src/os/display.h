// Drawing a bitmap into a window the caller names, and the message boxes of that drawing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvex::os {

// The caller's window: an HWND on Windows, an X11 window id on Linux.
using WindowId = uintptr_t;

// A device-independent bitmap without its file header: the 40-byte information header,
// `colourCount` colour table entries (blue, green, red, reserved) and the pixel rows, `size`
// bytes in all. The information header's width, height and bit depth describe the rows.
struct DibView {
  const uint8_t* data;
  size_t size;
  int colourCount;  // 0: 24-bit pixels, drawn without a palette
};

enum class DrawResult {
  kDrawn,      // handed to the window system; whether anything appeared is not known
  kNoMemory,   // the working copy of the bitmap could not be allocated
  kNoPalette,  // the logical palette could not be made
  kNoDisplay,  // no window system to draw with (nothing was drawn)
};

class Display {
 public:
  virtual ~Display() = default;
  // Paints `dib` unscaled at the top-left of the window's client area, width x height pixels
  // of it, through a logical palette made from its colour table when there is one. Blocks
  // only for the drawing; keeps nothing afterwards.
  virtual DrawResult Draw(WindowId window, const DibView& dib, int width, int height) = 0;
  // A modal message box owned by `window` (exclamation icon, OK button) with ASCII `text` and
  // `caption`; returns when the user dismissed it. Where there is no window system the text
  // goes to standard error instead.
  virtual void ShowMessage(WindowId window, const char* text, const char* caption) = 0;
};

}  // namespace morvex::os
