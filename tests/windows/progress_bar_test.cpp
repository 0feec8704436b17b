// Progress to a real progress-bar control: the library finds the control's window handle in
// a window-framework object of either common layout of its width, or takes the handle itself, and
// sends each position with PBM_SETPOS. Positions are read back by subclassing the control.
// ProgressBar* runs without a display (a message-only control); DisplayProgressBar* under
// Xvfb keeps a screenshot of the bar at the end.
#include <gtest/gtest.h>
#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "MorvexAPIEx.h"
#include "screenshot.h"

namespace {

// Where the two common framework layouts keep a window object's handle: seven 4-byte slots
// before it in a 32-bit process (eight in the newer one), seven 8-byte slots in a 64-bit one.
#ifdef _WIN64
constexpr size_t kOlderLayoutOffset = 0x38;
constexpr size_t kNewerLayoutOffset = 0x40;
#else
constexpr size_t kOlderLayoutOffset = 0x1C;
constexpr size_t kNewerLayoutOffset = 0x20;
#endif
constexpr size_t kObjectBytes = 2 * kNewerLayoutOffset;

std::vector<int> g_positions;
WNDPROC g_original = nullptr;

LRESULT CALLBACK RecordPositions(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == PBM_SETPOS) g_positions.push_back(static_cast<int>(wParam));
  return CallWindowProcA(g_original, window, message, wParam, lParam);
}

// A stand-in for the caller's framework object: a virtual table pointer, the base's fields,
// and window handles where the layout keeps them.
struct WindowObject {
  alignas(void*) uint8_t bytes[kObjectBytes] = {};

  WindowObject() {
    static const int kVirtualTable[4] = {};
    const void* table = kVirtualTable;
    std::memcpy(bytes, &table, sizeof table);
  }
  WindowObject& With(size_t offset, HWND window) {
    std::memcpy(bytes + offset, &window, sizeof window);
    return *this;
  }
};

std::vector<int> ExpectedExercise() {
  std::vector<int> positions = {0};
  for (int position = 0; position <= 100; position += 5)
    positions.push_back(position);
  return positions;
}

class ProgressBarTest : public ::testing::Test {
 protected:
  void CreateBar(HWND parent, DWORD style, int x, int y, int width, int height) {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&controls));
    bar = CreateWindowExA(0, PROGRESS_CLASSA, "", style, x, y, width, height, parent, nullptr,
                          GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(bar, nullptr) << GetLastError();
    g_positions.clear();
    g_original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(bar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordPositions)));
    ASSERT_NE(g_original, nullptr);
  }
  void TearDown() override {
    if (bar != nullptr) DestroyWindow(bar);
    if (owner != nullptr) DestroyWindow(owner);
  }

  HWND bar = nullptr;
  HWND owner = nullptr;
};

class ProgressBar : public ProgressBarTest {
 protected:
  void SetUp() override { CreateBar(HWND_MESSAGE, WS_CHILD, 0, 0, 200, 20); }
};

TEST_F(ProgressBar, EveryAcceptedFormReceivesThePositionsInOrder) {
  // The older layout's next field can hold the owner's window: the progress bar still wins.
  owner = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                          GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(owner, nullptr);
  struct Case {
    const char* what;
    WindowObject object;
  };
  Case cases[] = {
      {"older layout", WindowObject().With(kOlderLayoutOffset, bar)},
      {"newer layout", WindowObject().With(kNewerLayoutOffset, bar)},
      {"older layout with an owner",
       WindowObject().With(kOlderLayoutOffset, bar).With(kNewerLayoutOffset, owner)},
  };
  for (Case& c : cases) {
    g_positions.clear();
    EXPECT_EQ(KelTestPro(&c.object, 0), 0);
    EXPECT_EQ(g_positions, ExpectedExercise()) << c.what;
  }
  g_positions.clear();
  EXPECT_EQ(KelTestPro(bar, 0), 0);
  EXPECT_EQ(g_positions, ExpectedExercise()) << "bare window handle";
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 100);
}

TEST_F(ProgressBar, APointerThatNamesNoWindowGetsNothingAndTheCallGoesOn) {
  WindowObject empty;
  // A reserved page that cannot be read: the library must not fault on it.
  void* unreadable = VirtualAlloc(nullptr, 4096, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(unreadable, nullptr);
  HWND destroyed = CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 10, 10, HWND_MESSAGE, nullptr,
                                   GetModuleHandleA(nullptr), nullptr);
  DestroyWindow(destroyed);
  WindowObject stale = WindowObject().With(kNewerLayoutOffset, destroyed);
  void* const targets[] = {&empty, unreadable, destroyed, &stale};
  for (void* target : targets)
    EXPECT_EQ(KelTestPro(target, 0), 0);
  EXPECT_TRUE(g_positions.empty());
  VirtualFree(unreadable, 0, MEM_RELEASE);
}

class DisplayProgressBar : public ProgressBarTest {
 protected:
  void SetUp() override {
    owner = CreateWindowExA(0, "STATIC", "Download", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 40,
                            40, 320, 90, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    CreateBar(owner, WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 10, 30, 280, 24);
  }
};

TEST_F(DisplayProgressBar, AVisibleBarIsFullAtTheEndOfTheExercise) {
  WindowObject object = WindowObject().With(kNewerLayoutOffset, bar);
  EXPECT_EQ(KelTestPro(&object, 10), 0);
  EXPECT_EQ(g_positions, ExpectedExercise());
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 100);
  EXPECT_GT(SaveScreenshot(owner, ArtifactPath("progress_bar.bmp")), 1u)
      << "the screenshot is blank";
}

}  // namespace
