/*
 * Opens and prepares the link to a module, reads which template slots are in use and changes its
 * password. ConnectModule runs the steps in a fixed order: open, check the password, read the
 * library size, then read or create the identifier. Each step leaves its result in the session for
 * later calls, and a failure closes the link again, so a non-null handle after it returns means
 * that all steps succeeded. ReadOccupiedSlots depends on the library size found there.
 */
#include "module_session.h"

#include <sys/random.h>

#include <cstring>

namespace morvexd {
namespace {

// One index page has a bit per slot: 32 bytes of 8 bits give 256.
constexpr int kIndexPageSlots = 256;
constexpr int kPageBytes = 32;
constexpr int kLibrarySizeAt = 4;  // parameter table: big-endian library size at bytes 4-5
constexpr int kWrongPassword = 0x13;
// The notepad page that names a module: this magic, then 16 random bytes.
constexpr char kIdentityMagic[] = "morvexd-id";
// Leaves out the terminating zero: 10 magic bytes and 16 random ones fill 26 of the page's 32.
constexpr size_t kMagicBytes = sizeof kIdentityMagic - 1;
constexpr size_t kIdentityBytes = 16;

// Writes the high half of each byte first, so 0x3f becomes "3f" and a 16-byte identifier gives 32
// characters.
std::string Hex(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string Describe(const char* what, int status) {
  return std::string(what) + " failed: " + std::to_string(status) + " (" + KelErr2Str(status) + ")";
}

bool OpenLink(ModuleSession* session, std::string* error) {
  const ModuleConfig& config = session->config;
  // A local handle keeps the session's own null when opening fails.
  MorvexHandle handle = nullptr;
  if (KelOpenDeviceEx(&handle, config.linkType, config.port, config.baudMultiplier,
                      config.packetSizeCode, config.deviceIndex) != 0) {
    *error = config.linkType == DEVICE_COM && !config.serialPath.empty()
                 ? "cannot open " + config.serialPath
                 : "cannot open the module's link";
    return false;
  }
  session->handle = handle;
  return true;
}

bool CheckPassword(ModuleSession* session, std::string* error) {
  if (!session->config.hasPassword) return true;
  const int status = KelVfyPwd(session->handle, session->config.address, session->config.password);
  if (status == kWrongPassword) {
    *error = "the module refused the configured password";
    return false;
  }
  if (status != 0) {
    *error = Describe("password check", status);
    return false;
  }
  return true;
}

bool ReadLibrarySize(ModuleSession* session, std::string* error) {
  unsigned char table[16] = {};
  const int status = KelReadParTable(session->handle, session->config.address, table);
  if (status != 0) {
    *error = Describe("reading the parameter table", status);
    return false;
  }
  // Bytes 0x03 and 0xE8 give 3 * 256 + 232 = 1000 slots.
  session->librarySize = table[kLibrarySizeAt] << 8 | table[kLibrarySizeAt + 1];
  if (session->librarySize <= 0) {
    *error = "the module reports an empty library";
    return false;
  }
  return true;
}

bool ReadOrWriteIdentity(ModuleSession* session, std::string* error) {
  const ModuleConfig& config = session->config;
  unsigned char page[kPageBytes] = {};
  int status = KelReadInfo(session->handle, config.address, config.identityPage, page);
  if (status != 0) {
    *error = Describe("reading the identity page", status);
    return false;
  }
  // Without the magic the whole page is overwritten, so the configured page must not hold anything
  // else of value.
  if (std::memcmp(page, kIdentityMagic, kMagicBytes) != 0) {
    // A module new to the service: give it an identifier of its own.
    unsigned char fresh[kPageBytes] = {};
    std::memcpy(fresh, kIdentityMagic, kMagicBytes);
    // Fewer random bytes than asked for count as a failure, as an identifier padded with zeros
    // might not be unique.
    if (getrandom(fresh + kMagicBytes, kIdentityBytes, 0) != static_cast<ssize_t>(kIdentityBytes)) {
      *error = "no random bytes for the module identifier";
      return false;
    }
    status = KelWriteInfo(session->handle, config.address, config.identityPage, fresh);
    if (status == 0)
      status = KelReadInfo(session->handle, config.address, config.identityPage, page);
    // The whole page is compared, including the zero bytes at its end, before the identifier is
    // relied on.
    if (status != 0 || std::memcmp(page, fresh, sizeof fresh) != 0) {
      *error = status != 0 ? Describe("writing the identity page", status)
                           : "the identity page does not keep what was written";
      return false;
    }
  }
  // `page` holds the identifier on both paths, because a newly written one was read back into it.
  session->moduleId = Hex(page + kMagicBytes, kIdentityBytes);
  return true;
}

}  // namespace

bool Connected(const ModuleSession& session) {
  return session.handle != nullptr;
}

void DisconnectModule(ModuleSession* session) {
  if (session->handle != nullptr) KelCloseDeviceEx(session->handle);
  // Clearing the handle makes a repeated call harmless. The library size and identifier keep their
  // old values.
  session->handle = nullptr;
}

bool ConnectModule(ModuleSession* session, std::string* error) {
  // Closes a link left from an earlier connection, whose handle would otherwise be overwritten and
  // lost.
  DisconnectModule(session);
  if (!OpenLink(session, error)) return false;
  if (CheckPassword(session, error) && ReadLibrarySize(session, error) &&
      ReadOrWriteIdentity(session, error))
    return true;
  DisconnectModule(session);
  return false;
}

int ReadOccupiedSlots(ModuleSession* session, std::vector<bool>* occupied) {
  occupied->assign(static_cast<size_t>(session->librarySize), false);
  // Rounds up to whole pages: 1000 slots need (1000 + 255) / 256 = 4.
  const int pages = (session->librarySize + kIndexPageSlots - 1) / kIndexPageSlots;
  for (int page = 0; page < pages; ++page) {
    unsigned char bits[kPageBytes] = {};
    const int status = KelReadIndexTable(session->handle, session->config.address, page, bits);
    // The table may be partly filled at this point, so callers must check the status before using
    // it.
    if (status != 0) return status;
    for (int bit = 0; bit < kIndexPageSlots; ++bit) {
      const int slot = page * kIndexPageSlots + bit;
      // The lowest bit comes first: slot 300 is page 1, bit 44, thus byte 5, bit 4. Bits past the
      // library's end on the last page are ignored.
      if (slot < session->librarySize && (bits[bit / 8] >> (bit % 8) & 1) != 0)
        (*occupied)[static_cast<size_t>(slot)] = true;
    }
  }
  return 0;
}

int ChangeModulePassword(ModuleSession* session, const uint8_t newPassword[4]) {
  int status = KelSetPwd(session->handle, session->config.address, newPassword);
  // Checking the new password confirms that it took effect. The session's configuration still
  // holds the old one, so it cannot be used to reconnect.
  if (status == 0) status = KelVfyPwd(session->handle, session->config.address, newPassword);
  return status;
}

}  // namespace morvexd
