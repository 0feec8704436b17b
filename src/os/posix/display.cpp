// Drawing on Linux: into an X11 window named by its id, on the display that DISPLAY names.
// libX11 is loaded on first use, so the library runs (and refuses to draw) without it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "os/dib_pixels.h"
#include "os/posix/posix_backends.h"

// After our own headers: Xlib defines macros (None, Bool, Status, ...) that nothing else sees.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace morvex::os::posix {
namespace {

constexpr char kX11Library[] = "libX11.so.6";

// The few Xlib entry points the drawing needs.
struct X11 {
  decltype(&::XOpenDisplay) openDisplay;
  decltype(&::XCloseDisplay) closeDisplay;
  decltype(&::XGetWindowAttributes) getWindowAttributes;
  decltype(&::XCreateImage) createImage;
  decltype(&::XCreateGC) createGc;
  decltype(&::XFreeGC) freeGc;
  decltype(&::XPutImage) putImage;
  decltype(&::XSync) sync;
  decltype(&::XSetErrorHandler) setErrorHandler;
};

template <typename Function>
bool Load(void* library, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(library, name));
  return *function != nullptr;
}

// Null when libX11 is missing or incomplete. Loaded once and kept for the process.
const X11* LoadX11() {
  static const X11* loaded = []() -> const X11* {
    void* library = dlopen(kX11Library, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    static X11 x11;
    const bool complete =
        Load(library, "XOpenDisplay", &x11.openDisplay) &&
        Load(library, "XCloseDisplay", &x11.closeDisplay) &&
        Load(library, "XGetWindowAttributes", &x11.getWindowAttributes) &&
        Load(library, "XCreateImage", &x11.createImage) &&
        Load(library, "XCreateGC", &x11.createGc) && Load(library, "XFreeGC", &x11.freeGc) &&
        Load(library, "XPutImage", &x11.putImage) && Load(library, "XSync", &x11.sync) &&
        Load(library, "XSetErrorHandler", &x11.setErrorHandler);
    return complete ? &x11 : nullptr;
  }();
  return loaded;
}

// Xlib's default error handler ends the process; a bad window id from the caller must only
// fail the call. Drawing calls do not overlap, so one flag serves.
bool g_xError = false;
int RecordXError(::Display*, XErrorEvent*) {
  g_xError = true;
  return 0;
}

// Places an 8-bit channel into the bits of `mask`.
unsigned long Channel(uint32_t value8, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0)
    ++shift;
  int bits = 0;
  while (((mask >> (shift + bits)) & 1) != 0)
    ++bits;
  const unsigned long scaled = bits >= 8 ? value8 << (bits - 8) : value8 >> (8 - bits);
  return (scaled << shift) & mask;
}

unsigned long PixelOf(uint32_t rgb, const Visual* visual) {
  return Channel(rgb >> 16 & 0xFF, visual->red_mask) |
         Channel(rgb >> 8 & 0xFF, visual->green_mask) | Channel(rgb & 0xFF, visual->blue_mask);
}

// One connection for one drawing, closed on every path.
class Connection {
 public:
  explicit Connection(const X11& x11) : x11_(x11), display_(x11.openDisplay(nullptr)) {
    if (display_ != nullptr) previous_ = x11.setErrorHandler(RecordXError);
    g_xError = false;
  }
  ~Connection() {
    if (display_ == nullptr) return;
    x11_.sync(display_, False);
    x11_.setErrorHandler(previous_);
    x11_.closeDisplay(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ::Display* get() const { return display_; }

 private:
  const X11& x11_;
  ::Display* display_;
  int (*previous_)(::Display*, XErrorEvent*) = nullptr;
};

DrawResult DrawWithX11(const X11& x11, WindowId window, const DibView& dib, int width, int height) {
  DibGeometry geometry{};
  if (!ReadDibGeometry(dib, &geometry) || width <= 0 || height <= 0) return DrawResult::kNoDisplay;
  Connection connection(x11);
  ::Display* display = connection.get();
  if (display == nullptr || window == 0) return DrawResult::kNoDisplay;

  XWindowAttributes attributes{};
  const Window target = static_cast<Window>(window);
  if (x11.getWindowAttributes(display, target, &attributes) == 0 || g_xError) {
    return DrawResult::kNoDisplay;
  }
  Visual* visual = attributes.visual;
  if (visual == nullptr || (visual->c_class != TrueColor && visual->c_class != DirectColor)) {
    return DrawResult::kNoDisplay;
  }
  const int shownWidth = width < geometry.width ? width : geometry.width;
  const int shownHeight = height < geometry.height ? height : geometry.height;

  // 32 bits per pixel covers every depth up to 24 and is what servers use for them.
  const size_t bytes = static_cast<size_t>(shownWidth) * static_cast<size_t>(shownHeight) * 4;
  auto* data = static_cast<char*>(std::calloc(bytes, 1));
  if (data == nullptr) return DrawResult::kNoMemory;
  XImage* image =
      x11.createImage(display, visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0, data,
                      static_cast<unsigned>(shownWidth), static_cast<unsigned>(shownHeight), 32, 0);
  if (image == nullptr) {
    std::free(data);
    return DrawResult::kNoMemory;
  }
  for (int y = 0; y < shownHeight; ++y) {
    for (int x = 0; x < shownWidth; ++x) {
      image->f.put_pixel(image, x, y, PixelOf(DibPixelRgb(dib, geometry, x, y), visual));
    }
  }
  GC gc = x11.createGc(display, target, 0, nullptr);
  x11.putImage(display, target, gc, image, 0, 0, 0, 0, static_cast<unsigned>(shownWidth),
               static_cast<unsigned>(shownHeight));
  x11.sync(display, False);
  x11.freeGc(display, gc);
  image->f.destroy_image(image);  // frees `data` too
  return DrawResult::kDrawn;
}

void WriteAll(const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

class X11Display final : public os::Display {
 public:
  DrawResult Draw(WindowId window, const DibView& dib, int width, int height) override {
    const X11* x11 = LoadX11();
    if (x11 == nullptr) return DrawResult::kNoDisplay;
    return DrawWithX11(*x11, window, dib, width, height);
  }
  // No toolkit to draw a box with: the text goes where a user of a terminal sees it.
  void ShowMessage(WindowId, const char* text, const char* caption) override {
    WriteAll(caption);
    WriteAll(": ");
    WriteAll(text);
    WriteAll("\n");
  }
};

}  // namespace

os::Display& WindowDisplay() {
  static X11Display display;
  return display;
}

}  // namespace morvex::os::posix
