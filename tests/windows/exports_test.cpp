// The export table and calling convention of MorvexAPIEx.dll as a caller that loads it at run
// time sees them: every export is found by its plain name, takes its arguments in the standard
// Windows convention (in a 32-bit process the callee pops them; a 64-bit process has one
// convention, where the caller does) and gives the same answer as a call through the import
// library.
//
// Adding an export: add one row to kExportRows with arguments that return at once without a
// module (a null handle, a bad link type, ...) and the status they give.
#include <windows.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "MorvexAPIEx.h"

#ifndef _WIN64
// Calls `function` with `count` 32-bit words pushed last first, as a __stdcall caller does, and
// returns the bytes of arguments the callee left on the stack: 0 when it removed exactly its
// own, positive when it left some (a __cdecl callee), negative when it took too many. The stack
// pointer is restored from a saved copy, so a wrong callee cannot break this test program.
// *result gets EAX.
extern "C" int __cdecl CallCountingStack(FARPROC function, const uint32_t* words, int count,
                                         uint32_t* result);
asm(R"(
    .text
    .globl _CallCountingStack
    .def _CallCountingStack; .scl 2; .type 32; .endef
_CallCountingStack:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl 20(%ebp), %ecx
    movl %eax, (%ecx)
    movl %edi, %eax
    subl %esp, %eax
    movl %edi, %esp
    popl %edi
    popl %esi
    popl %ebp
    ret
)");
#endif

namespace {

constexpr char kDllName[] = "MorvexAPIEx.dll";
constexpr int64_t kAnyResult = INT64_MIN;  // for exports whose result is not a status

struct CallOutcome {
  int bytesLeftOnStack = 0;
  uintptr_t throughAddress = 0;  // the result of the call through GetProcAddress
  uintptr_t throughImport = 0;   // the same call through the import library
};

template <typename T>
uintptr_t AsWord(T value) {
  static_assert(sizeof(T) <= sizeof(uintptr_t), "every API argument and result is one register");
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uintptr_t>(static_cast<uint32_t>(value));
  }
}

// The parameter types come from the export's declaration in the public header, so a row with
// too few or too many arguments does not compile, and a header that lost MORVEX_CALL fails.
template <typename R, typename... Params, typename... Args>
CallOutcome CallBothWays(R(MORVEX_CALL* imported)(Params...), FARPROC address, Args... args) {
  static_assert(sizeof...(Params) == sizeof...(Args), "a row passes every parameter");
  CallOutcome outcome;
#ifdef _WIN64
  // One calling convention: the address called through the header's own type.
  // Through void (*)(void), the generic function type, so the compiler sees no mismatch.
  const auto loaded =
      reinterpret_cast<R(MORVEX_CALL*)(Params...)>(reinterpret_cast<void (*)(void)>(address));
  outcome.throughAddress = AsWord(loaded(static_cast<Params>(args)...));
#else
  static_assert(sizeof(uintptr_t) == sizeof(uint32_t), "32-bit words on the stack");
  const std::array<uint32_t, sizeof...(Params)> words = {
      static_cast<uint32_t>(AsWord(static_cast<Params>(args)))...};
  uint32_t result = 0;
  outcome.bytesLeftOnStack =
      CallCountingStack(address, words.data(), static_cast<int>(words.size()), &result);
  outcome.throughAddress = result;
#endif
  outcome.throughImport = AsWord(imported(static_cast<Params>(args)...));
  return outcome;
}

struct ExportRow {
  const char* name;
  int64_t expected;  // the status these arguments give, or kAnyResult
  CallOutcome (*call)(FARPROC address);
};

// Out-parameters for the rows; nothing is expected to be written into them.
MorvexHandle g_handle = nullptr;
int g_length = 0;
unsigned char g_bytes[512] = {};
constexpr unsigned kAnyAddress = 0xFFFFFFFFu;

// clang-format off
#define EXPORT_ROW(name, expected, ...) \
  {#name, expected, [](FARPROC a) { return CallBothWays(&name, a, __VA_ARGS__); }}
// clang-format on

const ExportRow kExportRows[] = {
    EXPORT_ROW(KelOpenDeviceEx, -1, &g_handle, 3, 1, 1, 0, 0),  // link type 3 does not exist
    EXPORT_ROW(KelCloseDeviceEx, 1, nullptr),
    EXPORT_ROW(Daru_CloseDevice, 1, nullptr),
    EXPORT_ROW(NolSetPackSize, -1, nullptr, 1),
    EXPORT_ROW(KelGetUSBDevNum, 0, &g_length),  // no driver under Wine: a count of 0
    EXPORT_ROW(KelGetUDiskNum, 0, &g_length),
    EXPORT_ROW(KelAutoOpen, -1, nullptr, &g_length, kAnyAddress, 0u, 0),
    EXPORT_ROW(Kel_SB, -1, nullptr, 0xFFFFFFFFu, nullptr, 0, nullptr, &g_length, 0),
    EXPORT_ROW(KelEnableTestMsg, 0, 0, 0),
    EXPORT_ROW(KelErr2Str, kAnyResult, 0),
    // Module commands on no handle: argument checks answer first, else the send fails.
    EXPORT_ROW(KelGetImage, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelGetImage_Enroll, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelGetImageFree, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelGetRawImage, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelGenChar, -1, nullptr, kAnyAddress, 1),
    EXPORT_ROW(KelGenBinImage, -1, nullptr, kAnyAddress, 1),
    EXPORT_ROW(KelMatch, -1, nullptr, kAnyAddress, nullptr),
    EXPORT_ROW(KelSearch, -4, nullptr, kAnyAddress, 0, 0, 10, &g_length, nullptr),
    EXPORT_ROW(KelSearchResBack, -4, nullptr, kAnyAddress, 4, 0, 10, &g_length, nullptr),
    EXPORT_ROW(KelHighSpeedSearch, -1, nullptr, kAnyAddress, 1, 0, 10, &g_length, nullptr),
    EXPORT_ROW(KelRegModule, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelStoreChar, -4, nullptr, kAnyAddress, 0, 1),
    EXPORT_ROW(KelLoadChar, -1, nullptr, kAnyAddress, 1, 1),
    EXPORT_ROW(KelDelChar, -4, nullptr, kAnyAddress, 0, 0),
    EXPORT_ROW(KelEmpty, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelTemplateNum, -1, nullptr, kAnyAddress, &g_length),
    EXPORT_ROW(KelReadIndexTable, -1, nullptr, kAnyAddress, 0, nullptr),
    EXPORT_ROW(KelEnroll, -1, nullptr, kAnyAddress, &g_length),
    EXPORT_ROW(KelIdentify, -1, nullptr, kAnyAddress, &g_length),
    EXPORT_ROW(KelReadParTable, -2, nullptr, kAnyAddress, nullptr),
    EXPORT_ROW(KelWriteReg, -1, nullptr, kAnyAddress, 6, 2),
    EXPORT_ROW(KelSetBaud, -1, nullptr, kAnyAddress, 6),
    EXPORT_ROW(KelSetSecurLevel, -1, nullptr, kAnyAddress, 3),
    EXPORT_ROW(KelSetPacketSize, -1, nullptr, kAnyAddress, 2),
    EXPORT_ROW(KelSetPwd, -1, nullptr, kAnyAddress, g_bytes),
    EXPORT_ROW(KelVfyPwd, -1, nullptr, kAnyAddress, g_bytes),
    EXPORT_ROW(KelSetChipAddr, -1, nullptr, kAnyAddress, g_bytes),
    EXPORT_ROW(KelGetRandomData, -1, nullptr, kAnyAddress, nullptr),
    EXPORT_ROW(KelGetMark, -1, nullptr, kAnyAddress, g_bytes),
    EXPORT_ROW(KelWriteInfo, -1, nullptr, kAnyAddress, 0, nullptr),
    EXPORT_ROW(KelReadInfo, -1, nullptr, kAnyAddress, 0, nullptr),
    EXPORT_ROW(KelPortControl, -1, nullptr, kAnyAddress, 1),
    EXPORT_ROW(KelDoUserDefine, -1, nullptr, kAnyAddress, 1, 2),
    EXPORT_ROW(KelClearUlmFLAG, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelOpenLED, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelCloseLED, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelEnterStandBy, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelEnterISP, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelGetEcho, -1, nullptr, kAnyAddress),
    EXPORT_ROW(KelSelfTest, -1, nullptr, kAnyAddress, g_bytes),
    EXPORT_ROW(KelUpChar, -4, nullptr, kAnyAddress, 0, g_bytes, &g_length),
    EXPORT_ROW(KelDownChar, -4, nullptr, kAnyAddress, 1, g_bytes, 512),
    EXPORT_ROW(KelDownChar_Test, -4, nullptr, kAnyAddress, 1, g_bytes, 512, 0, 350, 0xEF01, 0, 0),
    EXPORT_ROW(KelUpChar2File, -6, nullptr, kAnyAddress, 1, nullptr),
    EXPORT_ROW(KelDownCharFromFile, -7, nullptr, kAnyAddress, 1, nullptr),
    EXPORT_ROW(KelReadInfPage, -1, nullptr, kAnyAddress, g_bytes),
    EXPORT_ROW(KelSetCharLen, 0, 512),
    EXPORT_ROW(KelGetCharLen, 0, &g_length),
    EXPORT_ROW(KelUpImage, -1, nullptr, kAnyAddress, nullptr, &g_length),
    EXPORT_ROW(KelDownImage, -2, nullptr, kAnyAddress, nullptr, 73728),
    EXPORT_ROW(KelSetImgSize, 0, 256, 288, 73728),
    EXPORT_ROW(KelGetImgSize, 0, &g_length, &g_length, &g_length),
    EXPORT_ROW(KelAutoLogin, -1, nullptr, kAnyAddress, 1, 2, 3, 4),
    EXPORT_ROW(KelAutoLoginStabLight, -1, nullptr, kAnyAddress, 1, 2, 3, 4),
    EXPORT_ROW(KelAutoSearch, -1, nullptr, kAnyAddress, 1, 0, 10, &g_length, nullptr),
    // Firmware downloads: a null image is refused before sending; no progress target returns.
    EXPORT_ROW(KelBurnCode, -2, nullptr, kAnyAddress, 1, nullptr, 4),
    EXPORT_ROW(KelUpdatOnline, -2, nullptr, kAnyAddress, nullptr, 4),
    EXPORT_ROW(KelDownElfData, -2, nullptr, kAnyAddress, 0x1000u, nullptr, 16, 0, nullptr),
    EXPORT_ROW(KelDownElfDataX, -2, nullptr, kAnyAddress, 0x1000u, nullptr, 16, 0, nullptr),
    EXPORT_ROW(KelTestPro, 0, nullptr, 10),
    EXPORT_ROW(KelImgData2BMP, -1, nullptr, "unused.bmp"),
    EXPORT_ROW(KelGetImgDataFromBMP, -1, nullptr, nullptr, nullptr, &g_length),
    EXPORT_ROW(KelFingerData2BMPData, 0, nullptr, nullptr, &g_length),
    EXPORT_ROW(KelShowFingerData, 21, nullptr, nullptr),
    EXPORT_ROW(Daru_OpenDevice, -1, nullptr),
    EXPORT_ROW(Daru_Capture, -1, nullptr, nullptr, &g_length),
    EXPORT_ROW(Daru_GenChar, -1, nullptr, nullptr, &g_length),
    EXPORT_ROW(Daru_Cancel, 0, 0),
    EXPORT_ROW(Daru_MakeBMP, -1, nullptr, "unused.bmp"),
};

#ifndef _WIN64
// Two local callees that differ only in who removes the arguments, to show the counter sees it.
extern "C" int __cdecl CallerPops(int a, int b) {
  return a - b;
}
extern "C" int __stdcall CalleePops(int a, int b) {
  return a - b;
}

template <typename Function>
FARPROC AsFarProc(Function* function) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<uintptr_t>(function));
}

TEST(StackCounter, TellsACalleeThatLeavesItsArgumentsFromOneThatRemovesThem) {
  const uint32_t words[] = {7, 3};
  uint32_t result = 0;
  EXPECT_EQ(CallCountingStack(AsFarProc(&CallerPops), words, 2, &result), 8);
  EXPECT_EQ(result, 4u);
  EXPECT_EQ(CallCountingStack(AsFarProc(&CalleePops), words, 2, &result), 0);
  EXPECT_EQ(result, 4u);
}
#endif

class LoadedDll : public testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryA(kDllName);
    ASSERT_NE(module_, nullptr) << kDllName << " not loaded, error " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  FARPROC Find(const char* name) const { return GetProcAddress(module_, name); }

  // The names in the DLL's export directory, read from the loaded image.
  std::set<std::string> ExportedNames() const {
    const auto* base = reinterpret_cast<const uint8_t*>(module_);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& entry =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto* directory =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    std::set<std::string> result;
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
      result.insert(reinterpret_cast<const char*>(base + names[i]));
    }
    return result;
  }

  HMODULE module_ = nullptr;
};

class ExportCall : public LoadedDll, public testing::WithParamInterface<ExportRow> {};

TEST_P(ExportCall, CalleePopsItsArgumentsAndAnswersAsThroughTheImportLibrary) {
  const ExportRow& row = GetParam();
  const FARPROC address = Find(row.name);
  ASSERT_NE(address, nullptr) << row.name << " is not exported under its plain name";

  const CallOutcome outcome = row.call(address);

  EXPECT_EQ(outcome.bytesLeftOnStack, 0) << row.name << " did not remove exactly its arguments";
  EXPECT_EQ(outcome.throughAddress, outcome.throughImport);
  if (row.expected != kAnyResult) {
    EXPECT_EQ(static_cast<int32_t>(outcome.throughAddress), row.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, ExportCall, testing::ValuesIn(kExportRows),
                         [](const testing::TestParamInfo<ExportRow>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(LoadedDll, EveryExportHasACallRow) {
  std::set<std::string> rows;
  for (const ExportRow& row : kExportRows)
    rows.insert(row.name);
  for (const std::string& name : ExportedNames()) {
    EXPECT_EQ(rows.count(name), 1u) << name << " needs a row in kExportRows";
  }
}

TEST_F(LoadedDll, DaruCloseDeviceIsKelCloseDeviceEx) {
  const FARPROC close = Find("KelCloseDeviceEx");
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(Find("Daru_CloseDevice"), close);
}

}  // namespace
