/*
 * Asks the library for the text of each status code twice, once per locale, and keeps the answers
 * in two maps as UTF-8. ReadStatusTexts switches LC_ALL around two ReadTable runs, and each text
 * passes through GbkToUtf8 on its way into the map. The environment belongs to the whole process,
 * so both reads finish before the old value goes back.
 */
#include "status_texts.h"

#include <errno.h>
#include <iconv.h>

#include <cstdlib>
#include <cstring>

#include "MorvexAPIEx.h"

namespace morvex::console {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr char kEnglishLocale[] = "C";
constexpr char kChineseLocale[] = "zh_CN.UTF-8";

std::map<int, std::string> ReadTable(const char* locale) {
  ::setenv("LC_ALL", locale, 1);
  std::map<int, std::string> table;
  for (int status = kLowestStatus; status <= kHighestStatus; ++status)
    table[status] = GbkToUtf8(KelErr2Str(status));
  return table;
}

}  // namespace

std::string GbkToUtf8(const char* gbk) {
  iconv_t converter = iconv_open("UTF-8", "GBK");
  if (converter == reinterpret_cast<iconv_t>(-1)) return gbk;
  std::string utf8;
  char* in = const_cast<char*>(gbk);
  size_t inLeft = std::strlen(gbk);
  while (inLeft > 0) {
    char out[256];
    char* outNext = out;
    size_t outLeft = sizeof out;
    const size_t result = iconv(converter, &in, &inLeft, &outNext, &outLeft);
    utf8.append(out, static_cast<size_t>(outNext - out));
    // E2BIG just means the 256-byte buffer is full, so the loop goes round with the rest. Other
    // failures cost one input byte: "a" followed by FF gives "a" and one U+FFFD.
    if (result == static_cast<size_t>(-1) && errno != E2BIG) {
      utf8 += kReplacement;
      ++in;
      --inLeft;
    }
  }
  iconv_close(converter);
  return utf8;
}

const std::string& StatusTexts::English(int status) const {
  static const std::string none;
  const auto found = english.find(status);
  return found != english.end() ? found->second : none;
}

StatusTexts ReadStatusTexts() {
  const char* before = std::getenv("LC_ALL");
  // A copy, because setenv may invalidate the pointer that getenv returned.
  const std::string saved = before != nullptr ? before : "";
  StatusTexts texts;
  texts.english = ReadTable(kEnglishLocale);
  texts.chinese = ReadTable(kChineseLocale);
  if (before != nullptr) {
    ::setenv("LC_ALL", saved.c_str(), 1);
  } else {
    ::unsetenv("LC_ALL");
  }
  return texts;
}

}  // namespace morvex::console
