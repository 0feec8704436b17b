// KelShowFingerData under a display: the image appears at the window's top left, pixel for
// pixel, row 0 at the top. Display* suites run under Xvfb; the screenshot goes to
// $MORVEX_ARTIFACTS.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"

namespace {

constexpr int kWidth = 256;
constexpr int kHeight = 288;
constexpr wchar_t kClassName[] = L"MorvexDisplayTestWindow";

// A plain top-level window with no background brush, so nothing repaints over the drawing.
HWND MakeWindow(int width, int height) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassW(&windowClass);  // fails harmlessly when already registered
  HWND window = CreateWindowExW(0, kClassName, L"finger", WS_POPUP | WS_VISIBLE, 0, 0, width,
                                height, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window != nullptr) UpdateWindow(window);
  return window;
}

void DrainMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Rows of a gradient with a different offset each, so a flipped or shifted copy shows.
std::vector<uint8_t> TestImage() {
  std::vector<uint8_t> image(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      image[y * kWidth + x] = static_cast<uint8_t>(x + 3 * y);
  return image;
}

std::string ArtifactPath(const char* name) {
  const char* folder = std::getenv("MORVEX_ARTIFACTS");
  std::string path = folder != nullptr && *folder != '\0' ? folder : ".";
  return path + "\\" + name;
}

// The window's client area as 24-bit rows, top row first, also saved as a BMP.
std::vector<uint8_t> Capture(HWND window, int width, int height, const std::string& path) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  HDC windowDc = GetDC(window);
  HDC memory = CreateCompatibleDC(windowDc);
  void* pixels = nullptr;
  HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, windowDc, 0, 0, SRCCOPY);
  GdiFlush();
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  std::vector<uint8_t> rows(bytes, bytes + stride * height);

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(rows.size());
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, &file, sizeof file, &written, nullptr);
    WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr);
    WriteFile(out, rows.data(), static_cast<DWORD>(rows.size()), &written, nullptr);
    CloseHandle(out);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, windowDc);
  return rows;
}

TEST(DisplayFingerData, PaintsTheImageAtTheTopLeftPixelForPixel) {
  HWND window = MakeWindow(kWidth + 20, kHeight + 20);
  ASSERT_NE(window, nullptr);
  DrainMessages();
  // A known colour around the image shows that the drawing is exactly 256 x 288.
  HDC dc = GetDC(window);
  RECT all = {0, 0, kWidth + 20, kHeight + 20};
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  FillRect(dc, &all, red);
  DeleteObject(red);
  ReleaseDC(window, dc);

  const std::vector<uint8_t> image = TestImage();
  ASSERT_EQ(KelShowFingerData(window, image.data()), 0);
  const int width = kWidth + 20;
  const std::vector<uint8_t> shown =
      Capture(window, width, kHeight + 20, ArtifactPath("finger_window.bmp"));
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};

  int wrong = 0;
  for (int y = 0; y < kHeight + 20; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = shown.data() + y * stride + x * 3;  // blue, green, red
      const bool inside = x < kWidth && y < kHeight;
      const uint8_t grey = inside ? image[y * kWidth + x] : 0;
      const bool ok = inside ? (p[0] == grey && p[1] == grey && p[2] == grey)
                             : (p[0] == 0 && p[1] == 0 && p[2] == 255);
      if (!ok && wrong++ < 5) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int(p[2]) << "," << int(p[1])
                      << "," << int(p[0]) << (inside ? ", wanted grey " : ", wanted red ")
                      << int(grey);
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels differ from the image";
  DestroyWindow(window);
}

}  // namespace
