// Status texts: one table per language, each mapping a status code to its zero-terminated
// text in code page 936 (GBK) bytes, the form KelErr2Str returns on every platform.
#pragma once

#include <cstddef>

namespace morvex {

struct StatusText {
  int code;
  const char* text;
};

struct StatusTextTable {
  const StatusText* entries;
  size_t count;
  const char* fallback;  // the text of every code the table does not list
};

extern const StatusTextTable kEnglishStatusTexts;
extern const StatusTextTable kChineseStatusTexts;

// KelErr2Str's buffer; the longest text (English 240) takes 80 bytes with its terminator.
constexpr size_t kStatusTextBufferSize = 132;

// The text of `code` in `table`, or the table's fallback.
const char* FindStatusText(const StatusTextTable& table, int code);

}  // namespace morvex
