// KelShowFingerData on Linux against a real X server: a private Xvfb, a window of our own,
// the drawing read back with XGetImage and compared pixel for pixel; and the refusals when
// there is no display or no such window.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"

// After GoogleTest: Xlib's macros (None, Bool, ...) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 288;

// An Xvfb of our own; its display name, or "" when it could not start.
class PrivateXvfb {
 public:
  // The pipe lets Xvfb pick a free display itself: -displayfd makes it write the number to the
  // inherited write end once it is ready, so no number is guessed and no start-up delay is needed.
  PrivateXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Without closing the parent's copy of the write end, the read below would never see end of
    // file when Xvfb fails to start, and the constructor would hang.
    close(fds[1]);
    char number[16] = {};
    size_t got = 0;
    // Reads up to the newline, at most 15 characters to leave room for the terminator: "99\n"
    // becomes ":99". End of file before any digit leaves the name empty.
    while (got < sizeof number - 1) {
      const ssize_t n = read(fds[0], number + got, 1);
      if (n <= 0 || number[got] == '\n') break;
      ++got;
    }
    close(fds[0]);
    number[got] = '\0';
    if (got > 0) name_ = std::string(":") + number;
  }
  ~PrivateXvfb() {
    // pid_ stays -1 when the pipe or the fork failed, and kill with -1 would signal every process
    // the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// DISPLAY as the test wants it, restored afterwards.
class ScopedDisplayVariable {
 public:
  explicit ScopedDisplayVariable(const char* value) {
    // The value is copied because changing the environment can invalidate getenv's pointer; had_
    // tells an empty DISPLAY from an unset one.
    if (const char* old = getenv("DISPLAY")) saved_ = old, had_ = true;
    if (value != nullptr) {
      setenv("DISPLAY", value, 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~ScopedDisplayVariable() {
    if (had_) {
      setenv("DISPLAY", saved_.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::vector<uint8_t> TestImage() {
  std::vector<uint8_t> image(kWidth * kHeight);
  // The sum wraps at 256: x 10, y 100 gives 310, stored as 54. Neighbours differ by 1 across and 3
  // down, so shifted or flipped rows show up.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image[y * kWidth + x] = static_cast<uint8_t>(x + 3 * y);
  return image;
}

TEST(DisplayX11, NoDisplayRefusesWith21) {
  ScopedDisplayVariable none(nullptr);
  const std::vector<uint8_t> image = TestImage();
  EXPECT_EQ(KelShowFingerData(reinterpret_cast<void*>(uintptr_t{0x200001}), image.data()), 21);
}

class DisplayX11Server : public ::testing::Test {
 protected:
  void SetUp() override {
    // On CI a missing server fails the test instead of skipping it. Both macros return before
    // display_ is set, and TearDown still runs, hence its null check.
    if (xvfb_.name().empty()) {
      if (const char* ci = getenv("CI"); ci != nullptr && std::string(ci) == "true") {
        FAIL() << "Xvfb did not start";
      }
      GTEST_SKIP() << "skipped: Xvfb is not installed or did not start";
    }
    display_ = XOpenDisplay(xvfb_.name().c_str());
    ASSERT_NE(display_, nullptr);
    const int screen = DefaultScreen(display_);
    // The red margin of 20 pixels to the right and below reveals painting outside the image.
    window_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, kWidth + 20,
                                  kHeight + 20, 0, 0, 0xFF0000);
    XMapWindow(display_, window_);
    // Waits until the server has handled the window's creation, which other connections could
    // otherwise miss.
    XSync(display_, False);
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  // Destroyed after TearDown, so the server outlives the connection to it.
  PrivateXvfb xvfb_;
  ::Display* display_ = nullptr;
  Window window_ = 0;
};

TEST_F(DisplayX11Server, PaintsTheImageAtTheTopLeftPixelForPixel) {
  ScopedDisplayVariable variable(xvfb_.name().c_str());
  const std::vector<uint8_t> image = TestImage();
  ASSERT_EQ(KelShowFingerData(reinterpret_cast<void*>(window_), image.data()), 0);

  XImage* shown = XGetImage(display_, window_, 0, 0, kWidth + 20, kHeight + 20, AllPlanes, ZPixmap);
  ASSERT_NE(shown, nullptr);
  int wrong = 0;
  for (int y = 0; y < kHeight + 20; ++y) {
    for (int x = 0; x < kWidth + 20; ++x) {
      const unsigned long pixel = XGetPixel(shown, x, y) & 0xFFFFFF;
      const bool inside = x < kWidth && y < kHeight;
      const unsigned long grey = inside ? image[y * kWidth + x] : 0;
      const unsigned long wanted = inside ? (grey << 16 | grey << 8 | grey) : 0xFF0000;
      // Every mismatch is counted, but only the first five are printed.
      if (pixel != wanted && wrong++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << pixel
                      << ", wanted 0x" << wanted;
      }
    }
  }
  XDestroyImage(shown);
  EXPECT_EQ(wrong, 0);
}

TEST_F(DisplayX11Server, AWindowIdThatNamesNoWindowIsRefusedAndTheProcessLives) {
  ScopedDisplayVariable variable(xvfb_.name().c_str());
  const std::vector<uint8_t> image = TestImage();
  // Xlib's default error handler ends the process on a bad window, so reaching the next line is
  // part of the check.
  EXPECT_EQ(KelShowFingerData(reinterpret_cast<void*>(window_ + 0x1000), image.data()), 21);
  EXPECT_EQ(KelShowFingerData(nullptr, image.data()), 21);
  // The library's error handler is gone again: the caller's own connection still works.
  XSync(display_, False);
}

}  // namespace
