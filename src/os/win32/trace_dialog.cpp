#include "os/win32/trace_dialog.h"

#include <windows.h>

#include "exports/resource.h"

namespace morvex::os::win32 {
namespace {

// Any address inside this module finds the module that holds the dialog template: the DLL
// in the product, the program itself when the code is linked statically.
const char kModuleAnchor = 0;

HMODULE ThisModule() {
  HMODULE module = nullptr;
  const DWORD flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module)) {
    return nullptr;
  }
  return module;
}

INT_PTR CALLBACK TraceDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemTextW(dialog, IDC_TRACE_TEXT, reinterpret_cast<const wchar_t*>(lParam));
      return TRUE;  // the dialog manager sets the initial focus
    case WM_COMMAND:
      // The close box and Escape arrive as IDCANCEL, Enter as IDOK.
      if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDOK) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

int ShowTraceDialog(const wchar_t* text) {
  HMODULE module = ThisModule();
  if (module == nullptr) return 0;
  const INT_PTR result = DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_TRACE_DIALOG), nullptr,
                                         TraceDialogProc, reinterpret_cast<LPARAM>(text));
  return result == -1 ? 0 : 1;
}

}  // namespace morvex::os::win32
