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
#include "screenshot.h"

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
