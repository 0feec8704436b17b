// KelErr2Str through the DLL: the language comes from the system, the text is GBK bytes.
// Chinese* suites run with LC_ALL=zh_CN.UTF-8, the others under an English locale.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "MorvexAPIEx.h"

namespace {

TEST(ErrorText, EnglishLocaleGivesEnglishTexts) {
  ASSERT_NE(GetSystemDefaultLangID(), 0x0804) << "this suite needs a non-Chinese locale";
  EXPECT_STREQ(KelErr2Str(0), "Execute success");
  EXPECT_STREQ(KelErr2Str(33), "Unknown error");
  const std::string longest = KelErr2Str(240);
  EXPECT_EQ(longest.size(), 79u);
  EXPECT_EQ(longest.substr(29, 2), "\xA3\xAC");
}

TEST(ChineseErrorText, ChineseLocaleGivesGbkTexts) {
  ASSERT_EQ(GetSystemDefaultLangID(), 0x0804) << "this suite needs LC_ALL=zh_CN.UTF-8";
  EXPECT_STREQ(KelErr2Str(0), "\xD6\xB4\xD0\xD0\xB3\xC9\xB9\xA6");   // 执行成功
  EXPECT_STREQ(KelErr2Str(33), "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3");  // 未知错误
  // Under this locale the ANSI code page is 936, so the bytes read back as the Unicode text.
  wchar_t text[64] = {};
  ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, KelErr2Str(32), -1, text, 64), 0);
  EXPECT_STREQ(text, L"空操作");
}

}  // namespace
