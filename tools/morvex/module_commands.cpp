// Commands that need no finger: the module's tables, library upkeep, notepad and registers.
#include <cstdio>
#include <cstring>

#include "command_table.h"
#include "exit_codes.h"
#include "library_slots.h"
#include "output.h"
#include "parameter_table.h"

namespace morvex::cli {
namespace {

constexpr int kNotepadPageBytes = 32;
constexpr int kPacketUnit = 32;  // packet size = 32 << code
constexpr int kBaudUnit = 9600;
constexpr int kHexIndent = 4;

// The raw exchange, for the one command whose answer length the caller cannot learn
// otherwise: KelGetRandomData copies what the module sends without saying how much.
constexpr unsigned char kGetRandomData = 0x14;
constexpr int kFrameHeaderBytes = 9;  // EF 01, address, identifier, length
constexpr int kChecksumBytes = 2;
constexpr int kRawReplyBytes = 346;
constexpr int kWantReply = 1;

// A session without options counts as plain text output.
bool Json(const Session& session) {
  return session.options != nullptr && session.options->json;
}

const char* YesNo(unsigned int bits, int bit) {
  // Bit 0 is the lowest: the value 5 gives "yes" for bits 0 and 2 and "no" for bit 1.
  return (bits >> bit & 1) != 0 ? "yes" : "no";
}

void PrintParameterTable(const ParameterTable& table) {
  std::printf("parameter table:\n");
  PrintHex(table.raw, kParameterTableBytes, kHexIndent);
  std::printf("  as the virtual module lays it out:\n");
  std::printf(
      "    status register  0x%04X (busy %s, finger matched %s, password verified %s,"
      " image valid %s)\n",
      table.statusRegister, YesNo(table.statusRegister, 0), YesNo(table.statusRegister, 1),
      YesNo(table.statusRegister, 2), YesNo(table.statusRegister, 3));
  std::printf("    system id        0x%04X\n", table.systemId);
  std::printf("    library size     %u\n", table.librarySize);
  std::printf("    security level   %u\n", table.securityLevel);
  std::printf("    address          0x%08X\n", table.address);
  // Codes 0 to 3 stand for 32, 64, 128 and 256 bytes. A larger code is printed bare, without
  // working out a size from it.
  if (table.packetSizeCode <= 3) {
    std::printf("    packet size      %u bytes (code %u)\n", kPacketUnit << table.packetSizeCode,
                table.packetSizeCode);
  } else {
    std::printf("    packet size      code %u\n", table.packetSizeCode);
  }
  // The multiplier counts units of 9600, so 6 prints as 57600 bit/s.
  std::printf("    baud rate        %u bit/s (multiplier %u)\n", table.baudMultiplier * kBaudUnit,
              table.baudMultiplier);
}

void PrintJsonHex(const char* name, const unsigned char* bytes, size_t count) {
  std::printf("\"%s\":\"", name);
  // Two digits per byte with a leading zero, so the string is twice count characters long and can
  // be split again without separators.
  for (size_t i = 0; i < count; ++i)
    std::printf("%02X", bytes[i]);
  std::printf("\"");
}

// Writes one object in pieces: the raw table as a hex string, then the decoded fields, then the
// slots. The address is a quoted hex string while the other fields are decimal numbers. The format
// ends after "used" and its colon because PrintSlotArray supplies that value.
void PrintInfoJson(const ParameterTable& table, int templates, const LibraryView& view) {
  std::printf("{");
  PrintJsonHex("parameterTable", table.raw, kParameterTableBytes);
  std::printf(
      ",\"statusRegister\":%u,\"systemId\":%u,\"librarySize\":%u,\"securityLevel\":%u,"
      "\"address\":\"%08X\",\"packetSizeCode\":%u,\"baudMultiplier\":%u,\"templates\":%d,"
      "\"used\":",
      table.statusRegister, table.systemId, table.librarySize, table.securityLevel, table.address,
      table.packetSizeCode, table.baudMultiplier, templates);
  PrintSlotArray(view.used, view.size);
  std::printf("}\n");
}

}  // namespace

// Finishes its module reads before it prints, so a failure part way leaves no half-written object
// or table on stdout. The template count is the module's own answer, while the used slots come
// from the index table; neither is worked out from the other.
int RunInfo(const Session& session, const Values&) {
  ParameterTable table;
  // MarkExchange goes directly before each exchange, not once per command. ReadLibraryView does
  // its own marking, so its callers add none.
  MarkExchange();
  int status = ReadParameterTable(session, &table);
  if (status != 0) return ReportFailure("parameter table", status);
  int templates = 0;
  MarkExchange();
  status = KelTemplateNum(session.handle, session.address, &templates);
  if (status != 0) return ReportFailure("template count", status);
  LibraryView view;
  const int exitCode = ReadLibraryView(session, &view);
  if (exitCode != kExitOk) return exitCode;
  if (Json(session)) {
    PrintInfoJson(table, templates, view);
    return kExitOk;
  }
  PrintParameterTable(table);
  std::printf("templates: %d\n", templates);
  std::printf("used slots: ");
  PrintSlotList(view.used, view.size);
  return kExitOk;
}

// The echo command makes the module wait for its sensor; the parameter table first tells
// within seconds whether anything answers at all.
// The address printed is the one the module's table gives: the module that answered, also
// when it was asked at the address for any module.
int RunEcho(const Session& session, const Values&) {
  ParameterTable table;
  MarkExchange();
  int status = ReadParameterTable(session, &table);
  if (status != 0) return ReportFailure("checking that the module answers", status);
  MarkExchange();
  status = KelGetEcho(session.handle, session.address);
  if (status != 0) return ReportFailure("echo", status);
  std::printf(
      Json(session) ? "{\"answers\":true,\"address\":\"%08X\"}\n" : "module 0x%08X answers\n",
      table.address);
  return kExitOk;
}

// Reads the index table before deleting, for two reasons: a range outside the library is turned
// down before the module changes anything, and the view tells how many templates the range holds,
// which the delete call does not report here.
int RunDelete(const Session& session, const Values& values) {
  const unsigned int first = static_cast<unsigned int>(values.number[0]);
  // COUNT is optional; with only a slot given, the range is that one slot.
  const unsigned int count = values.given > 1 ? static_cast<unsigned int>(values.number[1]) : 1;
  LibraryView view;
  const int exitCode = ReadLibraryView(session, &view);
  if (exitCode != kExitOk) return exitCode;
  if (!SlotsInLibrary("delete", first, count, view.size)) return kExitUsage;
  const int used = UsedSlotsIn(view, first, count);
  // A range without templates sends no delete command and still succeeds, reporting 0 deleted.
  // With even one used slot, the whole range goes out in one call.
  if (used > 0) {
    MarkExchange();
    const int status = KelDelChar(session.handle, session.address, static_cast<int>(first),
                                  static_cast<int>(count));
    if (status != 0) return ReportFailure("delete", status);
  }
  if (Json(session)) {
    std::printf("{\"deleted\":%d}\n", used);
  } else if (used == 0) {
    // The one-slot text uses only the first argument; printf evaluates the extra one and ignores
    // it, so both texts can share the call.
    std::printf(count == 1 ? "slot %u was empty; nothing deleted\n"
                           : "slots %u-%u were empty; nothing deleted\n",
                first, first + count - 1);
  } else if (count == 1) {
    std::printf("deleted slot %u\n", first);
  } else {
    // The number is that of templates, not of slots: one template in slots 10 to 14 reads "deleted
    // 1 template from slots 10-14".
    std::printf("deleted %d template%s from slots %u-%u\n", used, used == 1 ? "" : "s", first,
                first + count - 1);
  }
  return kExitOk;
}

int RunEmpty(const Session& session, const Values&) {
  // Stops before any exchange, so the library is untouched without --yes. A session without
  // options counts as not confirmed.
  if (session.options == nullptr || !session.options->yes) {
    ReportError("empty deletes every template; add --yes to do it\n");
    return kExitKept;
  }
  MarkExchange();
  const int status = KelEmpty(session.handle, session.address);
  if (status != 0) return ReportFailure("empty", status);
  std::printf(Json(session) ? "{\"emptied\":true}\n" : "library emptied\n");
  return kExitOk;
}

// Asks for the module's own count in a single exchange, without fetching the index table as
// RunList does.
int RunCount(const Session& session, const Values&) {
  int templates = 0;
  MarkExchange();
  const int status = KelTemplateNum(session.handle, session.address, &templates);
  if (status != 0) return ReportFailure("template count", status);
  std::printf(Json(session) ? "{\"templates\":%d}\n" : "templates: %d\n", templates);
  return kExitOk;
}

int RunList(const Session& session, const Values&) {
  LibraryView view;
  const int exitCode = ReadLibraryView(session, &view);
  if (exitCode != kExitOk) return exitCode;
  if (Json(session)) {
    // This is the size after the view's limit was applied, so it agrees with the number of slots
    // PrintSlotArray goes through.
    std::printf("{\"size\":%u,\"used\":", view.size);
    PrintSlotArray(view.used, view.size);
    std::printf("}\n");
  } else {
    PrintSlotList(view.used, view.size);
  }
  return kExitOk;
}

int RunNotepadRead(const Session& session, const Values& values) {
  const int page = static_cast<int>(values.number[0]);
  unsigned char bytes[kNotepadPageBytes] = {};
  MarkExchange();
  const int status = KelReadInfo(session.handle, session.address, page, bytes);
  if (status != 0) return ReportFailure("notepad read", status);
  if (Json(session)) {
    std::printf("{\"page\":%d,", page);
    PrintJsonHex("bytes", bytes, sizeof bytes);
    std::printf("}\n");
    return kExitOk;
  }
  std::printf("page %d:\n", page);
  PrintHex(bytes, sizeof bytes, kHexIndent);
  std::printf("  text: ");
  PrintPageText(bytes, sizeof bytes);
  return kExitOk;
}

int RunNotepadWrite(const Session& session, const Values& values) {
  // Values are indexed by their place on the command line: the page is entry 0 among the numbers,
  // the text entry 1 among the texts.
  const int page = static_cast<int>(values.number[0]);
  // The zeros pad a short text: "hello" becomes 5 bytes and 27 zeros. The write call takes no
  // length, so it is handed a full page buffer each time. A text of exactly 32 bytes fills the
  // page and has no terminating zero.
  unsigned char bytes[kNotepadPageBytes] = {};
  // The length was checked against the page size with the other arguments.
  std::memcpy(bytes, values.text[1], strnlen(values.text[1], sizeof bytes));
  MarkExchange();
  const int status = KelWriteInfo(session.handle, session.address, page, bytes);
  if (status != 0) return ReportFailure("notepad write", status);
  std::printf(Json(session) ? "{\"page\":%d,\"written\":true}\n" : "page %d written\n", page);
  return kExitOk;
}

// Builds the command frame by hand and sends it through Kel_SB, which gives back the reply data
// and its length. Values of more than one byte go out high byte first, so the address is taken
// apart from its top byte down.
int RunRandom(const Session& session, const Values&) {
  const unsigned int address = session.address;
  // The length field counts what follows it: one instruction byte and two checksum bytes, 3 in
  // all. Its high byte is therefore 0 in the frame.
  const unsigned char payloadLength = 1 + kChecksumBytes;
  // The checksum adds up the identifier, the length and the instruction, leaving out the start
  // bytes and the address. Here that is PID_COMMAND + 3 + 0x14. A change to the payload has to
  // change this sum and the length together.
  const unsigned int sum = PID_COMMAND + payloadLength + kGetRandomData;
  const unsigned char frame[kFrameHeaderBytes + 1 + kChecksumBytes] = {
      0xEF,
      0x01,
      static_cast<unsigned char>(address >> 24),
      static_cast<unsigned char>(address >> 16),
      static_cast<unsigned char>(address >> 8),
      static_cast<unsigned char>(address),
      PID_COMMAND,
      0,
      payloadLength,
      kGetRandomData,
      static_cast<unsigned char>(sum >> 8),
      static_cast<unsigned char>(sum)};
  unsigned char data[kRawReplyBytes] = {};
  // Set by the exchange and used as the print count in both output forms, so the unused zeros in
  // the buffer are not shown as random bytes.
  int length = 0;
  MarkExchange();
  const int status = Kel_SB(session.handle, address, frame, static_cast<int>(sizeof frame), data,
                            &length, kWantReply);
  if (status != 0) return ReportFailure("random", status);
  if (Json(session)) {
    std::printf("{");
    PrintJsonHex("bytes", data, static_cast<size_t>(length));
    std::printf("}\n");
    return kExitOk;
  }
  std::printf("%d random bytes:\n", length);
  PrintHex(data, static_cast<size_t>(length), kHexIndent);
  return kExitOk;
}

int RunSetSecurity(const Session& session, const Values& values) {
  const int level = static_cast<int>(values.number[0]);
  MarkExchange();
  const int status = KelSetSecurLevel(session.handle, session.address, level);
  if (status != 0) return ReportFailure("set-security", status);
  // Prints the level that was requested once the module has accepted it; the value is not read
  // back.
  std::printf(Json(session) ? "{\"securityLevel\":%d}\n" : "security level %d\n", level);
  return kExitOk;
}

int RunSetPacketSize(const Session& session, const Values& values) {
  const int code = static_cast<int>(values.number[0]);
  MarkExchange();
  const int status = KelSetPacketSize(session.handle, session.address, code);
  if (status != 0) return ReportFailure("set-packet-size", status);
  // The size is worked out from the requested code, not read back: code 2 prints 32 << 2 = 128
  // bytes. Both formats take the same two arguments in the same order.
  std::printf(Json(session) ? "{\"packetSize\":%d,\"packetSizeCode\":%d}\n"
                            : "packet size %d bytes (code %d)\n",
              kPacketUnit << code, code);
  return kExitOk;
}

}  // namespace morvex::cli
