// Templates and the information page: what each transfer puts on the wire on each link, how it
// reads the module's data packets, the bounds on what it writes, and template files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MorvexAPIEx.h"
#include "fake_platform.h"
#include "link/device_handle.h"
#include "scripted_link.h"
#include "scripted_peer.h"
#include "settings/library_settings.h"

namespace morvex {
namespace {

using test::Bytes;
using test::ScriptedLink;
using Kind = ScriptedLink::BlockKind;

// Runs the template and information-page calls against a scripted link and checks their status,
// the caller's buffers and what went out. Replies have to be queued before the call, which takes
// them in order; afterwards the link shows the messages sent, the receives made and the block
// transfers. Serial handles carry data in packets after an acknowledged command, USB handles as
// one block of the template length setting. The time limit test uses a scripted peer on the fake
// serial port instead, because it needs a clock. The four bytes of the address differ, so a
// swapped order would show.
constexpr unsigned kAddress = 0x0A0B0C0D;
constexpr uint8_t kUpChar = 0x08;
constexpr uint8_t kDownChar = 0x09;

// Values wrap at 256: with step 3, byte 100 is 301 - 256 = 45.
Bytes Pattern(size_t length, uint8_t step = 3) {
  Bytes bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<uint8_t>(i * step + 1);
  return bytes;
}

// The range has to lie inside `bytes`; nothing checks it.
Bytes Slice(const Bytes& bytes, size_t from, size_t count) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// The module's upload: `sizes` payloads cut from `data`, the last as PID_END_DATA.
void QueueUpload(ScriptedLink& link, const Bytes& data, const std::vector<size_t>& sizes) {
  // Start of the next payload. The sizes may not add up to more than `data` holds; a single size
  // gives just an end packet.
  size_t at = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const uint8_t identifier = i + 1 == sizes.size() ? PID_END_DATA : PID_DATA;
    link.QueueReply(test::ReplyBody(identifier, Slice(data, at, sizes[i])));
    at += sizes[i];
  }
}

std::string TempPath(const char* name) {
  return ::testing::TempDir() + name;
}

// Replaces a file that is already there; empty `bytes` leave an empty file. The assertion returns
// from this helper only, so the calling test runs on after a failure.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A file that cannot be opened reads as empty, so a comparison with no bytes cannot tell the two
// apart.
Bytes ReadFile(const std::string& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  // An int, so that a byte of 0xFF stays distinct from EOF.
  int c;
  while ((c = std::fgetc(file)) != EOF)
    bytes.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return bytes;
}

class TemplateTransfer : public ::testing::Test {
 protected:
  // The template length is a setting of the whole process, and some tests here change it. Without
  // the reset before and after, one test's length would reach the next.
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
  test::ScopedFakePlatform platform;
};

TEST_F(TemplateTransfer, SerialDownloadsCutTheTemplateIntoPacketsOfTheHandlesSize) {
  struct Case {
    int length;
    std::vector<size_t> dataPackets;
    size_t endPacket;
  };
  // 512 ends in a full end packet instead of an empty one, 513 leaves 1 byte for it, and 100 bytes
  // fit in the end packet alone.
  const Case cases[] = {
      {512, {128, 128, 128}, 128},
      {513, {128, 128, 128, 128}, 1},
      {100, {}, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    const Bytes data = Pattern(static_cast<size_t>(c.length));
    ASSERT_EQ(KelDownChar(link.handle(), kAddress, 2, data.data(), c.length), 0);
    // The command and the end packet come on top of the data packets.
    ASSERT_EQ(link.sent.size(), c.dataPackets.size() + 2);
    EXPECT_EQ(link.SentPayload(0), (Bytes{kDownChar, 2}));
    Bytes carried;
    for (size_t i = 1; i < link.sent.size(); ++i) {
      // The command is message 0, so the data starts at 1 and the last message is the end packet.
      const bool last = i + 1 == link.sent.size();
      EXPECT_EQ(link.sent[i].body[0], last ? PID_END_DATA : PID_DATA);
      EXPECT_EQ(link.sent[i].address, kAddress);
      const Bytes payload = link.SentPayload(i);
      EXPECT_EQ(payload.size(), last ? c.endPacket : c.dataPackets[i - 1]);
      carried.insert(carried.end(), payload.begin(), payload.end());
    }
    EXPECT_EQ(carried, data);
    ASSERT_EQ(link.receives.size(), 1u) << "only the command is acknowledged";
    EXPECT_EQ(link.receives[0].readSize, 64);
    EXPECT_EQ(link.receives[0].timeLimitMs, 8000);
  }
}

TEST_F(TemplateTransfer, ARefusedDownloadCommandSendsNoData) {
  ScriptedLink link(DEVICE_COM, 128);
  link.QueueAck(0x0E);
  const Bytes data = Pattern(512);
  // The module's own code is returned unchanged.
  EXPECT_EQ(KelDownChar(link.handle(), kAddress, 1, data.data(), 512), 0x0E);
  EXPECT_EQ(link.sent.size(), 1u);

  ScriptedLink failing(DEVICE_COM, 128);
  failing.QueueAck(0);
  // Counted from 0: the command is 0, the first data packet 1, and the second one fails.
  failing.FailSendAt(2);
  EXPECT_EQ(KelDownChar(failing.handle(), kAddress, 1, data.data(), 512), -1);
  // The failed packet is counted as sent; without the failure there would be five messages.
  EXPECT_EQ(failing.sent.size(), 3u) << "nothing after the failed packet";
}

TEST_F(TemplateTransfer, UsbLinksMoveTheTemplateLengthAsOneBlockWithoutAcknowledge) {
  for (int linkType : {DEVICE_USB, DEVICE_UDISK}) {
    SCOPED_TRACE(linkType);
    ScriptedLink link(linkType);
    // Longer than the 100 bytes passed on below, and byte 100 is 45, so reading past the stated
    // length would show where a zero is expected.
    const Bytes data = Pattern(600);
    ASSERT_EQ(KelDownChar(link.handle(), kAddress, 1, data.data(), 100), 0);
    ASSERT_EQ(link.blockCalls.size(), 1u);
    EXPECT_EQ(link.blockCalls[0].kind, Kind::kWrite);
    // The setting's length; of the caller's buffer only its own 100 bytes, then zeros.
    Bytes expected = Slice(data, 0, 100);
    expected.resize(512, 0);
    EXPECT_EQ(link.blockCalls[0].data, expected);
    EXPECT_TRUE(link.receives.empty());

    const Bytes module = Pattern(512, 7);
    link.QueueBlockRead(module);
    Bytes buffer(512);
    // Starts at a value no call reports, so a length that was written can be told from one that
    // was not.
    int length = -1;
    ASSERT_EQ(KelUpChar(link.handle(), kAddress, 3, buffer.data(), &length), 0);
    EXPECT_EQ(length, 512);
    EXPECT_EQ(buffer, module);
    EXPECT_EQ(link.blockCalls[1].kind, Kind::kRead);
    EXPECT_EQ(link.blockCalls[1].length, 512);
    EXPECT_EQ(link.blockCalls[1].waitMs, 2000);
    EXPECT_EQ(link.SentPayload(1), (Bytes{kUpChar, 3}));
    EXPECT_TRUE(link.receives.empty());

    // The link's own result comes back unchanged, with the length already written.
    link.QueueBlockRead(Bytes(1), 16);
    length = -1;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 3, buffer.data(), &length), 16);
    EXPECT_EQ(length, 512);
    link.QueueBlockResult(4);
    // A failed block write also returns the link's own result, here 4.
    EXPECT_EQ(KelDownChar(link.handle(), kAddress, 1, data.data(), 512), 4);
  }
}

TEST_F(TemplateTransfer, UsbLinksRefuseATemplateLengthNoBlockCanMove) {
  // These are refused when they are used, not when they are set: KelSetCharLen stores the value,
  // and the transfers return -4 before anything is sent.
  for (int setting : {0, -1, 65537}) {
    SCOPED_TRACE(setting);
    ScriptedLink link(DEVICE_USB);
    KelSetCharLen(setting);
    Bytes buffer(512);
    int length = -7;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), -4);
    // The refused call leaves the caller's length as it was.
    EXPECT_EQ(length, -7);
    EXPECT_EQ(KelDownChar(link.handle(), kAddress, 1, buffer.data(), 512), -4);
    EXPECT_TRUE(link.sent.empty());
    EXPECT_TRUE(link.blockCalls.empty());
  }
  // The serial link does not use the setting.
  ScriptedLink serial(DEVICE_COM, 128);
  // The setting is still 65537 from the last round, and the serial download goes through all the
  // same.
  serial.QueueAck(0);
  const Bytes data = Pattern(64);
  EXPECT_EQ(KelDownChar(serial.handle(), kAddress, 1, data.data(), 64), 0);
}

TEST_F(TemplateTransfer, SerialUploadTakesThePayloadsInArrivalOrder) {
  ScriptedLink link(DEVICE_COM, 128);
  const Bytes module = Pattern(512, 5);
  link.QueueAck(0);
  QueueUpload(link, module, {128, 128, 128, 128});
  Bytes buffer(2048);
  int length = -1;
  ASSERT_EQ(KelUpChar(link.handle(), kAddress, 257, buffer.data(), &length), 0);
  EXPECT_EQ(link.SentPayload(0), (Bytes{kUpChar, 0x01})) << "the low 8 bits of 257";
  EXPECT_EQ(length, 512);
  EXPECT_EQ(Slice(buffer, 0, 512), module);
  // One receive for the acknowledge and one for each of the four packets.
  ASSERT_EQ(link.receives.size(), 5u);
  for (const auto& receive : link.receives)
    EXPECT_EQ(receive.timeLimitMs, 8000);
}

TEST_F(TemplateTransfer, SerialUploadStatusesWhenTheModuleMisbehaves) {
  // An end packet with nothing before it: -2, length 0.
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    // The end packet itself carries no bytes either, so the upload is empty; unlike the lost
    // packet below, the length is written.
    link.QueueReply(test::ReplyBody(PID_END_DATA, {}));
    Bytes buffer(2048);
    int length = -1;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), -2);
    EXPECT_EQ(length, 0);
  }
  // A refusal amid the data: -3 after the end packet, its bytes stored among the data.
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    link.QueueReply(test::ReplyBody(PID_DATA, Bytes(128, 0x11)));
    // Three bytes of payload: the code 0x01 and the two that follow it.
    link.QueueAck(0x01, {0x22, 0x33});
    link.QueueReply(test::ReplyBody(PID_END_DATA, Bytes(128, 0x44)));
    Bytes buffer(2048);
    int length = -1;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), -3);
    // The upload is read on to its end packet before the refusal is reported, so the length covers
    // all 259 bytes.
    EXPECT_EQ(length, 128 + 3 + 128);
    EXPECT_EQ(Slice(buffer, 128, 3), (Bytes{0x01, 0x22, 0x33}));
    // The end packet's data starts right after the three refusal bytes, at 128 + 3 = 131.
    EXPECT_EQ(buffer[131], 0x44);
  }
  // A data packet that never comes: -2, the length not written, the payloads kept.
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    link.QueueReply(test::ReplyBody(PID_DATA, Bytes(128, 0x55)));
    link.QueueNoAnswer();
    Bytes buffer(2048);
    int length = -1;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), -2);
    // The loss ends the call before the length is written, though 128 bytes are already in the
    // buffer.
    EXPECT_EQ(length, -1);
    EXPECT_EQ(buffer[127], 0x55);
  }
  // The module refuses the command, or its acknowledge is not one.
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0x0D);
    // Taken by the second call as its acknowledge. The payload 0x00 would mean success, but the
    // identifier is that of a data packet, hence -3.
    link.QueueReply(test::ReplyBody(PID_DATA, {0x00}));
    Bytes buffer(2048);
    int length = -1;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), 0x0D);
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), -3);
    EXPECT_EQ(length, -1);
  }
}

// The module decides how much it sends; the caller's buffer is exactly as large as the
// contract says, so AddressSanitizer sees any byte written past it.
TEST_F(TemplateTransfer, AnUploadLongerThanTheContractIsReadToItsEndAndStoredNoFurther) {
  {
    ScriptedLink link(DEVICE_COM, 256);
    // 9 * 256 = 2304 bytes, 256 more than the 2048 the caller's buffer holds.
    const Bytes module = Pattern(9 * 256, 3);
    link.QueueAck(0);
    QueueUpload(link, module, std::vector<size_t>(9, 256));
    link.QueueAck(0);  // what the next command reads: the upload was read to its end
    std::vector<unsigned char> buffer(2048);
    int length = -1;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), -2);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.end()), Slice(module, 0, 2048));
    // The acknowledge and all nine packets: the ninth is received although it is not stored.
    EXPECT_EQ(link.receives.size(), 10u);
    // Succeeds only if no packet of the upload is left in front of the acknowledge queued for it.
    EXPECT_EQ(KelEmpty(link.handle(), kAddress), 0);
  }
  {
    ScriptedLink link(DEVICE_COM, 128);
    link.QueueAck(0);
    // 640 bytes, 128 more than a page; the fifth packet is read and not stored.
    QueueUpload(link, Pattern(640), {128, 128, 128, 128, 128});
    std::vector<unsigned char> page(512);
    EXPECT_EQ(KelReadInfPage(link.handle(), kAddress, page.data()), -2);
    EXPECT_EQ(Bytes(page.begin(), page.end()), Slice(Pattern(640), 0, 512));
  }
  {
    // Exactly 2048 bytes fit.
    ScriptedLink link(DEVICE_COM, 256);
    link.QueueAck(0);
    QueueUpload(link, Pattern(2048), std::vector<size_t>(8, 256));
    std::vector<unsigned char> buffer(2048);
    int length = -1;
    EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), &length), 0);
    EXPECT_EQ(length, 2048);
  }
}

TEST_F(TemplateTransfer, ArgumentsAreCheckedBeforeAnythingIsSent) {
  ScriptedLink link(DEVICE_COM, 128);
  Bytes buffer(2048);
  int length = -7;
  // Bad arguments give -4 in the template calls, while the information page answers a null buffer
  // with -1.
  EXPECT_EQ(KelUpChar(link.handle(), kAddress, 0, buffer.data(), &length), -4);
  EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, nullptr, &length), -4);
  EXPECT_EQ(KelUpChar(link.handle(), kAddress, 1, buffer.data(), nullptr), -4);
  EXPECT_EQ(KelDownChar(link.handle(), kAddress, 0, buffer.data(), 10), -4);
  EXPECT_EQ(KelDownChar(link.handle(), kAddress, 1, nullptr, 10), -4);
  EXPECT_EQ(KelDownChar(link.handle(), kAddress, 1, buffer.data(), 0), -4);
  // A download checks the handle up front; the upload at the end of this test finds out when it
  // sends, and so returns -1.
  EXPECT_EQ(KelDownChar(nullptr, kAddress, 1, buffer.data(), 10), -4);
  EXPECT_EQ(KelDownChar(MORVEX_NO_HANDLE, kAddress, 1, buffer.data(), 10), -4);
  EXPECT_EQ(
      KelDownChar_Test(link.handle(), kAddress, 0, buffer.data(), 10, kAddress, 350, 0xEF01, 0, 0),
      -4);
  EXPECT_EQ(KelReadInfPage(link.handle(), kAddress, nullptr), -1);
  EXPECT_TRUE(link.sent.empty());
  // No refused upload has touched the caller's length.
  EXPECT_EQ(length, -7);
  // An upload on no handle fails at its send.
  EXPECT_EQ(KelUpChar(nullptr, kAddress, 1, buffer.data(), &length), -1);
}

TEST_F(TemplateTransfer, DownloadsRefuseAPacketSizeTheLoopCannotUse) {
  // 512 (code 4), 16 and a negative size from a large code.
  for (int size : {512, 16, PacketSizeFromCode(26)}) {
    SCOPED_TRACE(size);
    ScriptedLink link(DEVICE_COM, 128);
    // Replaces the 128 the link was made with.
    SetHandlePacketSize(link.handle(), size);
    const Bytes data = Pattern(512);
    EXPECT_EQ(KelDownChar(link.handle(), kAddress, 1, data.data(), 512), -4);
    // The image download makes the same check.
    EXPECT_EQ(KelDownImage(link.handle(), kAddress, data.data(), 8), -4);
    EXPECT_TRUE(link.sent.empty());
  }
}

TEST_F(TemplateTransfer, SerialUploadsOfTemplatesAndPagesEndWithin8000MsOfTheAcknowledge) {
  // Each packet comes within the per-packet limit, but the whole phase takes 9000 ms.
  struct Case {
    uint32_t endAtMs;
    int status;
  };
  // The packets are at most 3000 ms apart in both cases. The first ends at 7900 ms, inside the
  // 8000; the second at 9000, which fails although no single wait was too long.
  for (const Case c : {Case{7900, 0}, Case{9000, -2}}) {
    SCOPED_TRACE(c.endAtMs);
    // Each case gets its own clock and port, so the second does not start with the time the first
    // used up.
    test::ScopedFakePlatform fake;
    test::ScriptedPeer peer;
    const Bytes command = test::Frame(kAddress, PID_COMMAND, {kUpChar, 1});
    // The peer answers this exact command; the acknowledge comes at once and the data times count
    // from the same start.
    test::ScriptStep step{command, {{test::AckFrame(kAddress, 0), 0}}};
    step.replies.push_back({test::Frame(kAddress, PID_DATA, Bytes(128, 1)), 3000});
    step.replies.push_back({test::Frame(kAddress, PID_DATA, Bytes(128, 2)), 6000});
    step.replies.push_back({test::Frame(kAddress, PID_END_DATA, Bytes(128, 3)), c.endAtMs});
    peer.AddStep(step);
    fake.serial.Attach(1, &peer);
    MorvexHandle handle = nullptr;
    ASSERT_EQ(KelOpenDeviceEx(&handle, DEVICE_COM, 1, 6, 2, 0), 0);
    Bytes buffer(2048);
    int length = -1;
    EXPECT_EQ(KelUpChar(handle, kAddress, 1, buffer.data(), &length), c.status);
    // Shows that the status comes from the timing and not from a command the script did not
    // expect.
    EXPECT_TRUE(peer.mismatches().empty());
    KelCloseDeviceEx(handle);
  }
}

TEST_F(TemplateTransfer, TemplateFilesHoldTheRawBytesAndRoundTripOnUsb) {
  const std::string path = TempPath("morvex_round_trip.tpl");
  ScriptedLink link(DEVICE_USB);
  const Bytes module = Pattern(512, 13);
  link.QueueBlockRead(module);
  ASSERT_EQ(KelUpChar2File(link.handle(), kAddress, 1, path.c_str()), 0);
  // The file holds the 512 template bytes and nothing else, with no header or length.
  EXPECT_EQ(ReadFile(path), module);

  ASSERT_EQ(KelDownCharFromFile(link.handle(), kAddress, 2, path.c_str()), 0);
  // Block 0 is the upload's read, block 1 the write from the file.
  ASSERT_EQ(link.blockCalls.size(), 2u);
  EXPECT_EQ(link.blockCalls[1].kind, Kind::kWrite);
  EXPECT_EQ(link.blockCalls[1].data, module);

  // A shorter file goes out followed by zeros, up to the template length.
  WriteFile(path, {1, 2, 3});
  ASSERT_EQ(KelDownCharFromFile(link.handle(), kAddress, 2, path.c_str()), 0);
  Bytes padded(512, 0);
  padded[0] = 1, padded[1] = 2, padded[2] = 3;
  EXPECT_EQ(link.blockCalls[2].data, padded);

  // The file staging holds 2048 bytes; a longer template length cannot use it.
  KelSetCharLen(4096);
  // 4096 is more than the staging holds, so both file calls stop before they reach the link.
  EXPECT_EQ(KelUpChar2File(link.handle(), kAddress, 1, path.c_str()), -4);
  EXPECT_EQ(KelDownCharFromFile(link.handle(), kAddress, 2, path.c_str()), -4);
  // Still the one read and two writes from before.
  EXPECT_EQ(link.blockCalls.size(), 3u);
  std::remove(path.c_str());
}

TEST_F(TemplateTransfer, TemplateFileFailures) {
  const std::string path = TempPath("morvex_file_failures.tpl");
  ScriptedLink link(DEVICE_COM, 256);
  struct Case {
    const char* name;
    size_t fileBytes;  // 0 with `missing` for no file at all
    bool missing;
    int status;
    size_t packetsSent;
  };
  // The limit is 2048 bytes: in packets of 256 that makes 8, plus the command. A file that is
  // missing, empty or too long is found out before the command goes out.
  const Case cases[] = {
      {"missing", 0, true, -7, 0},
      {"empty", 0, false, -4, 0},
      {"largest", 2048, false, 0, 1 + 8},
      {"one byte too long", 2049, false, -8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before may have left its file, and then the missing one would not be missing.
    std::remove(path.c_str());
    if (!c.missing) WriteFile(path, Pattern(c.fileBytes));
    link.sent.clear();
    // Queued only where a command goes out; an unused acknowledge would be taken by a later call.
    if (c.status == 0) link.QueueAck(0);
    EXPECT_EQ(KelDownCharFromFile(link.handle(), kAddress, 1, path.c_str()), c.status);
    EXPECT_EQ(link.sent.size(), c.packetsSent);
  }
  // A null path counts as a file that cannot be read.
  EXPECT_EQ(KelDownCharFromFile(link.handle(), kAddress, 1, nullptr), -7);

  // A failed upload touches no file; a file that cannot be created is -6.
  WriteFile(path, {9, 9});
  link.sent.clear();
  link.QueueAck(0x0D);
  EXPECT_EQ(KelUpChar2File(link.handle(), kAddress, 1, path.c_str()), 0x0D);
  // The old content survives, so the file may be opened for writing only after the upload has
  // succeeded.
  EXPECT_EQ(ReadFile(path), (Bytes{9, 9}));
  link.QueueAck(0);
  // The upload has to succeed here, or its own status would be returned instead of the -6 for the
  // file.
  QueueUpload(link, Pattern(16), {16});
  const std::string noFolder = TempPath("no-such-folder/t.tpl");
  EXPECT_EQ(KelUpChar2File(link.handle(), kAddress, 1, noFolder.c_str()), -6);
  EXPECT_EQ(KelUpChar2File(link.handle(), kAddress, 1, nullptr), -6);
  std::remove(path.c_str());
}

TEST_F(TemplateTransfer, TheInformationPageOnTheUsbLinksIsOne512ByteRead) {
  for (int linkType : {DEVICE_USB, DEVICE_UDISK}) {
    ScriptedLink link(linkType);
    // The link's result is 1 although all 512 bytes came; the call hands it back as it is.
    link.QueueBlockRead(Pattern(512), 1);
    std::vector<unsigned char> page(512);
    EXPECT_EQ(KelReadInfPage(link.handle(), kAddress, page.data()), 1);
    ASSERT_EQ(link.blockCalls.size(), 1u);
    EXPECT_EQ(link.blockCalls[0].length, 512);
    EXPECT_EQ(link.blockCalls[0].waitMs, 2000);
    // The command is its one code byte, without a buffer id.
    EXPECT_EQ(link.SentPayload(0), Bytes{0x16});
    EXPECT_TRUE(link.receives.empty());
  }
}

TEST_F(TemplateTransfer, TheTemplateLengthSettingIsProcessWide) {
  int length = -1;
  EXPECT_EQ(KelGetCharLen(&length), 0);
  EXPECT_EQ(length, 512);
  // Any int is taken here, even one that no USB transfer can use.
  EXPECT_EQ(KelSetCharLen(-5), 0);
  EXPECT_EQ(KelGetCharLen(&length), 0);
  EXPECT_EQ(length, -5);
  EXPECT_EQ(KelGetCharLen(nullptr), -1);
}

}  // namespace
}  // namespace morvex
