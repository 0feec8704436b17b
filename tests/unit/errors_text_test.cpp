// KelErr2Str against every code of both tables, the defaults, and the language rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "MorvexAPIEx.h"
#include "fake_platform.h"

namespace morvex {
namespace {

constexpr uint16_t kChinesePrc = 0x0804;
constexpr uint16_t kEnglishUs = 0x0409;

constexpr const char* kEnglishDefault = "Unknown error";
// 未知错误
constexpr const char* kChineseDefault = "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3";

struct ExpectedText {
  int code;
  const char* english;
  const char* chinese;  // code page 936 bytes
};

// The expected bytes come from a different converter than the library's tables did.
constexpr ExpectedText kExpected[] = {
    // 执行成功
    {0, "Execute success", "\xD6\xB4\xD0\xD0\xB3\xC9\xB9\xA6"},
    // 数据包接收错误
    {1, "Receive package error", "\xCA\xFD\xBE\xDD\xB0\xFC\xBD\xD3\xCA\xD5\xB4\xED\xCE\xF3"},
    // 传感器上没有手指
    {2, "There is no finger on the sensor",
     "\xB4\xAB\xB8\xD0\xC6\xF7\xC9\xCF\xC3\xBB\xD3\xD0\xCA\xD6\xD6\xB8"},
    // 录入指纹图象失败
    {3, "Enroll finger print image error",
     "\xC2\xBC\xC8\xEB\xD6\xB8\xCE\xC6\xCD\xBC\xCF\xF3\xCA\xA7\xB0\xDC"},
    // 指纹太淡
    {4, "Too thin fingerprint", "\xD6\xB8\xCE\xC6\xCC\xAB\xB5\xAD"},
    // 指纹太糊
    {5, "Too faint fingerprint", "\xD6\xB8\xCE\xC6\xCC\xAB\xBA\xFD"},
    // 指纹太乱
    {6, "Too disorderly fingerprint", "\xD6\xB8\xCE\xC6\xCC\xAB\xC2\xD2"},
    // 指纹特征点太少
    {7, "Too little fingerprint character point ",
     "\xD6\xB8\xCE\xC6\xCC\xD8\xD5\xF7\xB5\xE3\xCC\xAB\xC9\xD9"},
    // 指纹不匹配
    {8, "No matching fingerprint", "\xD6\xB8\xCE\xC6\xB2\xBB\xC6\xA5\xC5\xE4"},
    // 没搜索到指纹
    {9, "No fingerprint searched", "\xC3\xBB\xCB\xD1\xCB\xF7\xB5\xBD\xD6\xB8\xCE\xC6"},
    // 特征合并失败
    {10, "Combine character error", "\xCC\xD8\xD5\xF7\xBA\xCF\xB2\xA2\xCA\xA7\xB0\xDC"},
    // 地址号超出指纹库范围
    {11, "Address number is out of fingerprint range",
     "\xB5\xD8\xD6\xB7\xBA\xC5\xB3\xAC\xB3\xF6\xD6\xB8\xCE\xC6\xBF\xE2\xB7\xB6\xCE\xA7"},
    // 从指纹库读模板出错
    {12, "Read templet from fingerprint library error",
     "\xB4\xD3\xD6\xB8\xCE\xC6\xBF\xE2\xB6\xC1\xC4\xA3\xB0\xE5\xB3\xF6\xB4\xED"},
    // 上传特征失败
    {13, "Upload character failed", "\xC9\xCF\xB4\xAB\xCC\xD8\xD5\xF7\xCA\xA7\xB0\xDC"},
    // 模块不能接收后续数据包
    {14, "Module can't receive succedent package",
     "\xC4\xA3\xBF\xE9\xB2\xBB\xC4\xDC\xBD\xD3\xCA\xD5\xBA\xF3\xD0\xF8\xCA\xFD\xBE\xDD\xB0\xFC"},
    // 上传图象失败
    {15, "Upload image failed", "\xC9\xCF\xB4\xAB\xCD\xBC\xCF\xF3\xCA\xA7\xB0\xDC"},
    // 删除模板失败
    {16, "Delete templet failed ", "\xC9\xBE\xB3\xFD\xC4\xA3\xB0\xE5\xCA\xA7\xB0\xDC"},
    // 清空指纹库失败
    {17, "Clear fingerprint failed", "\xC7\xE5\xBF\xD5\xD6\xB8\xCE\xC6\xBF\xE2\xCA\xA7\xB0\xDC"},
    // 不能进入休眠
    {18, "Can't go into dormancy", "\xB2\xBB\xC4\xDC\xBD\xF8\xC8\xEB\xD0\xDD\xC3\xDF"},
    // 口令不正确
    {19, "Password error", "\xBF\xDA\xC1\xEE\xB2\xBB\xD5\xFD\xC8\xB7"},
    // 系统复位失败
    {20, "Reset system error", "\xCF\xB5\xCD\xB3\xB8\xB4\xCE\xBB\xCA\xA7\xB0\xDC"},
    // 无效指纹图象
    {21, "Invalid fingerprint image", "\xCE\xDE\xD0\xA7\xD6\xB8\xCE\xC6\xCD\xBC\xCF\xF3"},
    // 在线升级失败
    {22, "Update online failed", "\xD4\xDA\xCF\xDF\xC9\xFD\xBC\xB6\xCA\xA7\xB0\xDC"},
    // 残留或未移动
    {23, "Must move finger!", "\xB2\xD0\xC1\xF4\xBB\xF2\xCE\xB4\xD2\xC6\xB6\xAF"},
    // 表示读写FLASH出错
    {24, "Indicate that read or write Flash error",
     "\xB1\xED\xCA\xBE\xB6\xC1\xD0\xB4"
     "FLASH\xB3\xF6\xB4\xED"},
    // 未定义错误
    {25, "Undefined error", "\xCE\xB4\xB6\xA8\xD2\xE5\xB4\xED\xCE\xF3"},
    // 无效寄存器号
    {26, "Invalid register number", "\xCE\xDE\xD0\xA7\xBC\xC4\xB4\xE6\xC6\xF7\xBA\xC5"},
    // 寄存器设定内容错误号
    {27, "Number of set register content error",
     "\xBC\xC4\xB4\xE6\xC6\xF7\xC9\xE8\xB6\xA8\xC4\xDA\xC8\xDD\xB4\xED\xCE\xF3\xBA\xC5"},
    // 记事本页码指定错误
    {28, "Specify notepad page error ",
     "\xBC\xC7\xCA\xC2\xB1\xBE\xD2\xB3\xC2\xEB\xD6\xB8\xB6\xA8\xB4\xED\xCE\xF3"},
    // 端口操作失败
    {29, "Operate port error", "\xB6\xCB\xBF\xDA\xB2\xD9\xD7\xF7\xCA\xA7\xB0\xDC"},
    // 自动注册（enroll）失败
    {30, "Enroll automatically error",
     "\xD7\xD4\xB6\xAF\xD7\xA2\xB2\xE1\xA3\xA8"
     "enroll\xA3\xA9\xCA\xA7\xB0\xDC"},
    // 指纹库满
    {31, "Fingerprint library is full", "\xD6\xB8\xCE\xC6\xBF\xE2\xC2\xFA"},
    // 空操作
    {32, kEnglishDefault, "\xBF\xD5\xB2\xD9\xD7\xF7"},
    // 残留指纹或手指未移动
    {34, "Finger not move",
     "\xB2\xD0\xC1\xF4\xD6\xB8\xCE\xC6\xBB\xF2\xCA\xD6\xD6\xB8\xCE\xB4\xD2\xC6\xB6\xAF"},
    // 指定区间不存在有效指纹
    {35, kEnglishDefault,
     "\xD6\xB8\xB6\xA8\xC7\xF8\xBC\xE4\xB2\xBB\xB4\xE6\xD4\xDA\xD3\xD0\xD0\xA7\xD6\xB8\xCE\xC6"},
    // 重复登记
    {36, kEnglishDefault, "\xD6\xD8\xB8\xB4\xB5\xC7\xBC\xC7"},
    // 有后续数据包的指令，正确接收后用0xf0应答
    {240, "Have packet instruction later\xA3\xACmake a response by 0xf0 after receive correctlly",
     "\xD3\xD0\xBA\xF3\xD0\xF8\xCA\xFD\xBE\xDD\xB0\xFC\xB5\xC4\xD6\xB8\xC1\xEE\xA3\xAC\xD5\xFD\xC8"
     "\xB7\xBD\xD3\xCA\xD5\xBA\xF3\xD3\xC3"
     "0xf0\xD3\xA6\xB4\xF0"},
    // 有后续数据包的指令，命令包用0xf1应答
    {241, "Have packet instruction later,make a response by 0xf1 ",
     "\xD3\xD0\xBA\xF3\xD0\xF8\xCA\xFD\xBE\xDD\xB0\xFC\xB5\xC4\xD6\xB8\xC1\xEE\xA3\xAC\xC3\xFC\xC1"
     "\xEE\xB0\xFC\xD3\xC3"
     "0xf1\xD3\xA6\xB4\xF0"},
    // 表示烧写内部FLASH时，校验和错误
    {242, "Check sum value error when burning internal flash",
     "\xB1\xED\xCA\xBE\xC9\xD5\xD0\xB4\xC4\xDA\xB2\xBF"
     "FLASH\xCA\xB1\xA3\xAC\xD0\xA3\xD1\xE9\xBA\xCD\xB4\xED\xCE\xF3"},
    // 表示烧写内部FLASH时，包标识错误
    {243, "Packet identifier error when burning internal flash",
     "\xB1\xED\xCA\xBE\xC9\xD5\xD0\xB4\xC4\xDA\xB2\xBF"
     "FLASH\xCA\xB1\xA3\xAC\xB0\xFC\xB1\xEA\xCA\xB6\xB4\xED\xCE\xF3"},
    // 表示烧写内部FLASH时，包长度错误
    {244, "Packet size error when burning internal flash",
     "\xB1\xED\xCA\xBE\xC9\xD5\xD0\xB4\xC4\xDA\xB2\xBF"
     "FLASH\xCA\xB1\xA3\xAC\xB0\xFC\xB3\xA4\xB6\xC8\xB4\xED\xCE\xF3"},
    // 表示烧写内部FLASH时，代码长度太长
    {245, "Too long code size when burning internal flash",
     "\xB1\xED\xCA\xBE\xC9\xD5\xD0\xB4\xC4\xDA\xB2\xBF"
     "FLASH\xCA\xB1\xA3\xAC\xB4\xFA\xC2\xEB\xB3\xA4\xB6\xC8\xCC\xAB\xB3\xA4"},
    // 表示烧写内部FLASH时，烧写FLASH失败
    {246, "Burn flash failed when burning internal flash",
     "\xB1\xED\xCA\xBE\xC9\xD5\xD0\xB4\xC4\xDA\xB2\xBF"
     "FLASH\xCA\xB1\xA3\xAC\xC9\xD5\xD0\xB4"
     "FLASH\xCA\xA7\xB0\xDC"},
    // 发送数据包失败
    {-1, "Send package error", "\xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD\xB0\xFC\xCA\xA7\xB0\xDC"},
    // 接收数据包失败
    {-2, "Receive package error", "\xBD\xD3\xCA\xD5\xCA\xFD\xBE\xDD\xB0\xFC\xCA\xA7\xB0\xDC"},
    // 校验和错
    {-3, "check sum value error", "\xD0\xA3\xD1\xE9\xBA\xCD\xB4\xED"},
    // 缓冲区号超出范围或flash模板号无效
    {-4, "Buffer ID outside or Invalid flash templet ID",
     "\xBB\xBA\xB3\xE5\xC7\xF8\xBA\xC5\xB3\xAC\xB3\xF6\xB7\xB6\xCE\xA7\xBB\xF2"
     "flash\xC4\xA3\xB0\xE5\xBA\xC5\xCE\xDE\xD0\xA7"},
    // 安全等级无效
    {-5, "Invalid security level", "\xB0\xB2\xC8\xAB\xB5\xC8\xBC\xB6\xCE\xDE\xD0\xA7"},
    // 生成指定文件失败
    {-6, "Create specified file error",
     "\xC9\xFA\xB3\xC9\xD6\xB8\xB6\xA8\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC"},
    // 指定文件不存在
    {-7, "Specified file is not exisit",
     "\xD6\xB8\xB6\xA8\xCE\xC4\xBC\xFE\xB2\xBB\xB4\xE6\xD4\xDA"},
    // 文件大小不合法
    {-8, "Invalid file size", "\xCE\xC4\xBC\xFE\xB4\xF3\xD0\xA1\xB2\xBB\xBA\xCF\xB7\xA8"},
    // 内存分配失败
    {-9, "Allocate memory error", "\xC4\xDA\xB4\xE6\xB7\xD6\xC5\xE4\xCA\xA7\xB0\xDC"},
    {33, kEnglishDefault, kChineseDefault},
    {37, kEnglishDefault, kChineseDefault},
    {239, kEnglishDefault, kChineseDefault},
    {247, kEnglishDefault, kChineseDefault},
    {255, kEnglishDefault, kChineseDefault},
    {-10, kEnglishDefault, kChineseDefault},
    {INT_MIN, kEnglishDefault, kChineseDefault},
    {INT_MAX, kEnglishDefault, kChineseDefault},
};

class ErrorText : public ::testing::Test {
 protected:
  std::string TextOf(uint16_t language, int code) {
    platform_.language.id = language;
    return KelErr2Str(code);
  }

  test::ScopedFakePlatform platform_;
};

TEST_F(ErrorText, EveryCodeInBothLanguagesByteForByte) {
  for (const ExpectedText& expected : kExpected) {
    SCOPED_TRACE(expected.code);
    EXPECT_EQ(TextOf(kEnglishUs, expected.code), expected.english);
    EXPECT_EQ(TextOf(kChinesePrc, expected.code), expected.chinese);
  }
}

TEST_F(ErrorText, OnlyChinesePrcGetsChinese) {
  // Taiwan, Hong Kong, Singapore, neutral Chinese, German, and no language at all.
  for (uint16_t language : {0x0404, 0x0C04, 0x1004, 0x0004, 0x0407, 0x0000, 0xFFFF}) {
    SCOPED_TRACE(language);
    EXPECT_EQ(TextOf(static_cast<uint16_t>(language), 0), "Execute success");
  }
  EXPECT_EQ(TextOf(kChinesePrc, 0), "\xD6\xB4\xD0\xD0\xB3\xC9\xB9\xA6");  // 执行成功
}

TEST_F(ErrorText, LanguageIsAskedOnEveryCall) {
  EXPECT_EQ(TextOf(kChinesePrc, -1), "\xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD\xB0\xFC\xCA\xA7\xB0\xDC");
  EXPECT_EQ(TextOf(kEnglishUs, -1), "Send package error");
  EXPECT_EQ(TextOf(kChinesePrc, -1), "\xB7\xA2\xCB\xCD\xCA\xFD\xBE\xDD\xB0\xFC\xCA\xA7\xB0\xDC");
}

TEST_F(ErrorText, LongestTextHasTheFullWidthComma) {
  const std::string text = TextOf(kEnglishUs, 240);
  ASSERT_EQ(text.size(), 79u);
  EXPECT_EQ(text.substr(0, 31), "Have packet instruction later\xA3\xAC");
  EXPECT_EQ(text.find(','), std::string::npos);
}

TEST_F(ErrorText, TrailingBlanksBelongToTheText) {
  for (int code : {7, 16, 28, 241}) {
    SCOPED_TRACE(code);
    const std::string text = TextOf(kEnglishUs, code);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.back(), ' ');
    EXPECT_NE(text[text.size() - 2], ' ');
  }
}

TEST_F(ErrorText, OneBufferHoldsOnlyTheLatestText) {
  platform_.language.id = kEnglishUs;
  char* first = KelErr2Str(240);
  char* second = KelErr2Str(0);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(second, "Execute success");
}

}  // namespace
}  // namespace morvex
