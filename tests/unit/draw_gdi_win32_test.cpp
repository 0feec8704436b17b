// The drawing routine on the real GDI backend, under a display: bitmaps of each depth drawn
// through their palette (or none), read back pixel by pixel, and each refusal's message box
// found by its text and caption and dismissed as a user would. Run under Xvfb as Display*.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/draw_bitmap.h"

namespace morvex {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr wchar_t kClassName[] = L"MorvexDrawTestWindow";
constexpr int kWidth = 32;
constexpr int kHeight = 16;
constexpr DWORD kGuardMs = 20000;  // only against a hang

void PutLe32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Picture {
  int bits;
  uint32_t coloursUsed;
  uint32_t pixelOffset;
  int tableColours;
  // Colour of table entry i and the table index (or, for 24 bits, colour) of pixel (x, y).
  std::function<COLORREF(int)> entry;
  std::function<uint32_t(int, int)> pixel;
};

// File layout, bottom-up rows padded to words.
Bytes Build(const Picture& p) {
  const size_t stride = (static_cast<size_t>(p.bits) * kWidth + 31) / 32 * 4;
  const size_t table = 54 + 4 * static_cast<size_t>(p.tableColours);
  Bytes b(table + stride * kHeight, 0);
  b[0] = 'B';
  b[1] = 'M';
  PutLe32(&b, 10, p.pixelOffset);
  PutLe32(&b, 14, 40);
  PutLe32(&b, 18, kWidth);
  PutLe32(&b, 22, kHeight);
  b[26] = 1;
  b[28] = static_cast<uint8_t>(p.bits);
  PutLe32(&b, 46, p.coloursUsed);
  for (int i = 0; i < p.tableColours; ++i) {
    const COLORREF c = p.entry(i);
    b[54 + 4 * i] = GetBValue(c);
    b[55 + 4 * i] = GetGValue(c);
    b[56 + 4 * i] = GetRValue(c);
  }
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = b.data() + table + stride * (kHeight - 1 - y);
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t v = p.pixel(x, y);
      if (p.bits == 24) {
        row[3 * x] = GetBValue(v);
        row[3 * x + 1] = GetGValue(v);
        row[3 * x + 2] = GetRValue(v);
      } else if (p.bits == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else if (p.bits == 4) {
        row[x / 2] |= static_cast<uint8_t>(x % 2 == 0 ? v << 4 : v);
      }
    }
  }
  return b;
}

HWND MakeWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, kClassName, L"draw", WS_POPUP | WS_VISIBLE, 0, 0, kWidth + 8,
                         kHeight + 8, nullptr, nullptr, windowClass.hInstance, nullptr);
}

void DrainMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Fill(HWND window, COLORREF colour) {
  HDC dc = GetDC(window);
  RECT all = {0, 0, kWidth + 8, kHeight + 8};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  ReleaseDC(window, dc);
}

// Differences between what the window shows at (x, y) and `wanted(x, y)`, first few reported.
int CountWrongPixels(HWND window, const std::function<COLORREF(int, int)>& wanted) {
  HDC dc = GetDC(window);
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const COLORREF shown = GetPixel(dc, x, y) & 0xFFFFFF;
      if (shown != wanted(x, y) && wrong++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << shown
                      << ", wanted 0x" << wanted(x, y);
      }
    }
  }
  ReleaseDC(window, dc);
  return wrong;
}

class DisplayDrawRoutine : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = MakeWindow();
    ASSERT_NE(window_, nullptr);
    DrainMessages();
    Fill(window_, RGB(255, 0, 0));
  }
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  int Draw(const Bytes& b) {
    return bitmap::DrawBitmap(reinterpret_cast<os::WindowId>(window_), b.data(), b.size(), kWidth,
                              kHeight);
  }
  HWND window_ = nullptr;
};

TEST_F(DisplayDrawRoutine, FourBitsDrawThroughASixteenColourPalette) {
  const auto entry = [](int i) { return RGB(i * 16, 255 - i * 16, i * 8); };
  const Picture p{4, 0, 118, 16, entry, [](int x, int y) { return (x + y) % 16; }};
  ASSERT_EQ(Draw(Build(p)), 1);
  EXPECT_EQ(CountWrongPixels(window_, [&](int x, int y) { return entry((x + y) % 16); }), 0);
}

TEST_F(DisplayDrawRoutine, TrueColourDrawsWithoutAPalette) {
  const auto colour = [](int x, int y) { return RGB(x * 8, y * 16, 255 - x * 8); };
  const Picture p{24, 0, 54, 0, nullptr, [&](int x, int y) { return colour(x, y); }};
  ASSERT_EQ(Draw(Build(p)), 1);
  EXPECT_EQ(CountWrongPixels(window_, colour), 0);
}

TEST_F(DisplayDrawRoutine, HundredColoursUsedNeedOffset454) {
  const auto entry = [](int i) { return RGB(i * 2, 200 - i * 2, 50 + i); };
  const Picture p{8, 100, 454, 100, entry, [](int x, int y) { return (x * 3 + y) % 100; }};
  ASSERT_EQ(Draw(Build(p)), 1);
  EXPECT_EQ(CountWrongPixels(window_, [&](int x, int y) { return entry((x * 3 + y) % 100); }), 0);
}

// A refusal shows a modal box on the drawing thread; this thread finds it, reads it and
// presses OK, then the drawing call returns.
struct Refusal {
  std::function<int()> draw;
  int result = -1;
};

DWORD WINAPI RunDraw(void* context) {
  auto* refusal = static_cast<Refusal*>(context);
  refusal->result = refusal->draw();
  return 0;
}

struct Box {
  HWND window = nullptr;
  std::string caption;
};

BOOL CALLBACK FindBox(HWND window, LPARAM context) {
  auto* box = reinterpret_cast<Box*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  char caption[64] = {};
  GetWindowTextA(window, caption, sizeof caption);
  if (process != GetCurrentProcessId() || !IsWindowVisible(window) || box->caption != caption) {
    return TRUE;
  }
  box->window = window;
  return FALSE;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM context) {
  char className[32] = {};
  GetClassNameA(child, className, sizeof className);
  char text[256] = {};
  GetWindowTextA(child, text, sizeof text);
  if (lstrcmpiA(className, "Static") == 0 && text[0] != '\0') {
    *reinterpret_cast<std::string*>(context) += text;
  }
  return TRUE;
}

class DisplayDrawRefusal : public DisplayDrawRoutine {
 protected:
  // Runs the drawing of `b` on its own thread and answers the box titled `caption`; returns
  // the box's text ("" when none appeared). *result gets the routine's result.
  std::string DrawAndDismiss(const Bytes& b, const char* caption, int* result) {
    Refusal refusal{[&] { return Draw(b); }};
    HANDLE thread = CreateThread(nullptr, 0, RunDraw, &refusal, 0, nullptr);
    EXPECT_NE(thread, nullptr);
    if (thread == nullptr) return "";
    std::string text;
    const DWORD start = GetTickCount();
    Box box{nullptr, caption};
    // The box disables its owner, a window of this thread: keep its messages flowing.
    while (box.window == nullptr && GetTickCount() - start < kGuardMs &&
           WaitForSingleObject(thread, 0) != WAIT_OBJECT_0) {
      DrainMessages();
      EnumWindows(FindBox, reinterpret_cast<LPARAM>(&box));
      if (box.window == nullptr) Sleep(20);
    }
    if (box.window != nullptr) {
      EXPECT_EQ(GetWindow(box.window, GW_OWNER), window_) << "the box belongs to the window";
      EnumChildWindows(box.window, CollectStaticText, reinterpret_cast<LPARAM>(&text));
      PostMessageW(box.window, WM_COMMAND, IDOK, 0);
    }
    while (WaitForSingleObject(thread, 20) != WAIT_OBJECT_0 && GetTickCount() - start < kGuardMs)
      DrainMessages();
    CloseHandle(thread);
    *result = refusal.result;
    return text;
  }
};

TEST_F(DisplayDrawRefusal, RefusedBitmapsShowInvalidColourNumbersAndDrawNothing) {
  const auto grey = [](int i) { return RGB(i, i, i); };
  const auto index = [](int x, int) { return static_cast<uint32_t>(x % 16); };
  const struct {
    const char* name;
    Picture picture;
  } cases[] = {
      {"four bits with offset 1078", {4, 0, 1078, 16, grey, index}},
      {"sixteen bits", {16, 0, 54, 0, nullptr, index}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int result = -1;
    EXPECT_EQ(DrawAndDismiss(Build(c.picture), "Error Message", &result), "Invalid color numbers!");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CountWrongPixels(window_, [](int, int) { return RGB(255, 0, 0); }), 0);
  }
}

}  // namespace
}  // namespace morvex
