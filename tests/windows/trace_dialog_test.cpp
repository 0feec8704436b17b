// The trace dialog under a display: a traced send shows the library's dialog 1000 with the
// packet text, the call waits for the user, and a click on the button lets it finish.
// Display* suites run under Xvfb; the screenshot goes to $MORVEX_ARTIFACTS.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"

namespace {

constexpr wchar_t kCaption[] = L"Send/Recv Data messge";
constexpr int kTextBoxId = 1000;
constexpr int kButtonId = IDCANCEL;
// Only a guard against a hang: the dialog appears as soon as the call frames its packet.
constexpr DWORD kGuardMs = 20000;

using GetImageCall = int(__stdcall*)(MorvexHandle, unsigned int);

// KelGetImage on no handle goes to the mass-storage send, which frames and traces the packet
// and then fails on the handle: a traced send without any module.
struct TracedSend {
  GetImageCall getImage;
  int status;
};

DWORD WINAPI RunTracedSend(void* context) {
  auto* send = static_cast<TracedSend*>(context);
  send->status = send->getImage(nullptr, 0xFFFFFFFF);
  return 0;
}

GetImageCall FindGetImage() {
  HMODULE library = GetModuleHandleW(L"MorvexAPIEx.dll");
  if (library == nullptr) return nullptr;
  return reinterpret_cast<GetImageCall>(
      reinterpret_cast<void*>(GetProcAddress(library, "KelGetImage")));
}

struct Search {
  DWORD process;
  HWND found;
};

BOOL CALLBACK MatchTraceDialog(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t caption[64] = {};
  GetWindowTextW(window, caption, 64);
  if (process != search->process || !IsWindowVisible(window) || std::wstring(caption) != kCaption) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// The visible trace dialog of this process, or null when none appeared in time.
HWND WaitForTraceDialog(HANDLE caller) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kGuardMs) {
    Search search = {GetCurrentProcessId(), nullptr};
    EnumWindows(MatchTraceDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    if (WaitForSingleObject(caller, 0) == WAIT_OBJECT_0) return nullptr;  // finished unshown
    Sleep(20);
  }
  return nullptr;
}

std::wstring ControlText(HWND dialog, int id) {
  wchar_t text[512] = {};
  GetDlgItemTextW(dialog, id, text, 512);
  return text;
}

// Writes the window as it is on the screen as a 24-bit BMP. Returns the number of distinct
// colours seen (up to 16), so the caller can tell a blank capture.
size_t SaveScreenshot(HWND window, const std::string& path) {
  RECT rect;
  GetWindowRect(window, &rect);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0) return 0;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  // Painted before the copy: the dialog's thread is running its own modal loop.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
  GdiFlush();

  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD imageSize = stride * static_cast<DWORD>(height);
  const auto* bytes = static_cast<const uint8_t*>(pixels);
  std::vector<uint32_t> colours;
  for (int y = 0; y < height && colours.size() < 16; ++y) {
    for (int x = 0; x < width && colours.size() < 16; ++x) {
      const uint8_t* p = bytes + y * stride + x * 3;
      const uint32_t colour = p[0] | (p[1] << 8) | (p[2] << 16);
      bool seen = false;
      for (uint32_t c : colours)
        seen = seen || c == colour;
      if (!seen) colours.push_back(colour);
    }
  }

  BITMAPFILEHEADER file = {};
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + imageSize;
  HANDLE out = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(out, &file, sizeof file, &written, nullptr);
    WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr);
    WriteFile(out, pixels, imageSize, &written, nullptr);
    CloseHandle(out);
  }

  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return colours.size();
}

std::string ArtifactPath(const char* name) {
  const char* folder = std::getenv("MORVEX_ARTIFACTS");
  std::string path = folder != nullptr && *folder != '\0' ? folder : ".";
  return path + "\\" + name;
}

class DisplayTraceDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    send_.getImage = FindGetImage();
    ASSERT_NE(send_.getImage, nullptr) << "MorvexAPIEx.dll does not export KelGetImage yet";
  }
  void TearDown() override {
    KelEnableTestMsg(0, 0);
    if (caller_ != nullptr) {
      WaitForSingleObject(caller_, kGuardMs);
      CloseHandle(caller_);
    }
  }

  void StartTracedSend() {
    caller_ = CreateThread(nullptr, 0, RunTracedSend, &send_, 0, nullptr);
    ASSERT_NE(caller_, nullptr);
  }
  bool CallerFinished(DWORD waitMs) {
    return WaitForSingleObject(caller_, waitMs) == WAIT_OBJECT_0;
  }
  // Why no dialog was found. A dialog that cannot be created lets the call go on, which is
  // what happens when the Wine server of the prefix was started without a display.
  std::string NoDialog() {
    return CallerFinished(0) ? "the call finished without showing a dialog (no display?)"
                             : "no trace dialog appeared in time";
  }

  TracedSend send_ = {nullptr, 0};
  HANDLE caller_ = nullptr;
};

TEST_F(DisplayTraceDialog, SendShowsThePacketAndWaitsForTheButton) {
  KelEnableTestMsg(1, 0);
  StartTracedSend();
  HWND dialog = WaitForTraceDialog(caller_);
  ASSERT_NE(dialog, nullptr) << NoDialog();

  EXPECT_EQ(ControlText(dialog, kTextBoxId),
            L"iSendData,长度=12\r\nEF 01 FF FF FF FF 01 00 03 01 00 05 ");
  EXPECT_EQ(ControlText(dialog, kButtonId), L"确定");
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
  const LONG editStyle = GetWindowLongW(GetDlgItem(dialog, kTextBoxId), GWL_STYLE);
  const LONG wanted = ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL;
  EXPECT_EQ(editStyle & wanted, wanted);
  EXPECT_FALSE(CallerFinished(0)) << "the call must wait while the packet is shown";

  EXPECT_GT(SaveScreenshot(dialog, ArtifactPath("trace_dialog.bmp")), 2u)
      << "the screenshot is blank";

  SendMessageW(GetDlgItem(dialog, kButtonId), BM_CLICK, 0, 0);
  ASSERT_TRUE(CallerFinished(kGuardMs));
  EXPECT_EQ(send_.status, -1);  // no module behind the handle: the send itself fails
  EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(DisplayTraceDialog, CloseBoxEndsTheDialogToo) {
  KelEnableTestMsg(1, 0);
  StartTracedSend();
  HWND dialog = WaitForTraceDialog(caller_);
  ASSERT_NE(dialog, nullptr) << NoDialog();
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(CallerFinished(kGuardMs));
  EXPECT_EQ(send_.status, -1);
}

TEST_F(DisplayTraceDialog, ReceiveSwitchAloneShowsNoSentFrame) {
  KelEnableTestMsg(0, 1);
  StartTracedSend();
  EXPECT_EQ(WaitForTraceDialog(caller_), nullptr);
  ASSERT_TRUE(CallerFinished(kGuardMs));
  EXPECT_EQ(send_.status, -1);
}

}  // namespace
