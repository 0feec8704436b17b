// The trace dialog: the library's dialog template 1000 shown modally, with no parent.
#pragma once

namespace morvex::os::win32 {

// Shows `text` in the dialog's edit box and returns when the user has closed the dialog
// with its button, Escape or the close box. 1 shown, 0 the dialog could not be created.
int ShowTraceDialog(const wchar_t* text);

}  // namespace morvex::os::win32
