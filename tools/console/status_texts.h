// The library's status texts in both of its languages, as UTF-8 for the page. The library
// picks the language from the locale variables at each call; changing them while other
// threads run is not safe, so both tables are read once at start, before any thread.
#pragma once

#include <map>
#include <string>

namespace morvex::console {

constexpr int kLowestStatus = -9;
constexpr int kHighestStatus = 255;

struct StatusTexts {
  std::map<int, std::string> english;
  std::map<int, std::string> chinese;

  const std::string& English(int status) const;
};

// Reads every text with LC_ALL set for each language, then restores LC_ALL. Call before
// starting threads.
StatusTexts ReadStatusTexts();

// Code page 936 bytes (zero-terminated) as UTF-8; a byte sequence that is not GBK becomes
// U+FFFD.
std::string GbkToUtf8(const char* gbk);

}  // namespace morvex::console
