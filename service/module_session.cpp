#include "module_session.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>

namespace morvexd {
namespace {

constexpr int kIndexPageSlots = 256;
constexpr int kPageBytes = 32;
constexpr int kLibrarySizeAt = 4;     // parameter table: big-endian library size at bytes 4-5
constexpr int kWrongPassword = 0x13;  // also "not verified yet"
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
  return std::string(what) + " failed: " + std::to_string(status) + " (" + StatusText(status) + ")";
}

// Marks the call as running while it runs.
int Timed(ModuleSession* session, const std::function<int()>& call) {
  session->callStartedMs = NowMs();
  const int status = call();
  session->callStartedMs = 0;
  return status;
}

int VerifyPassword(ModuleSession* session) {
  static const uint8_t kNone[4] = {};
  const ModuleConfig& config = session->config;
  const uint8_t* password = config.hasPassword ? config.password : kNone;
  return Timed(session, [&] { return KelVfyPwd(session->handle, config.address, password); });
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
  const int status = ProbeModule(session);
  if (status == kPasswordRefused) {
    *error = session->config.hasPassword ? "the module refused the configured password"
                                         : "the module asks for a password (none is configured)";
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
  const int status = Command(
      session, [&] { return KelReadParTable(session->handle, session->config.address, table); });
  if (status != 0) {
    *error = Describe("reading the parameter table", status);
    return false;
  }
  session->librarySize = table[kLibrarySizeAt] << 8 | table[kLibrarySizeAt + 1];
  if (session->librarySize <= 0) {
    *error = "the module reports an empty library";
    return false;
  }
  return true;
}

int ReadPage(ModuleSession* session, unsigned char page[kPageBytes]) {
  const ModuleConfig& config = session->config;
  return Command(session, [&] {
    return KelReadInfo(session->handle, config.address, config.identityPage, page);
  });
}

// The identifier on the identity page; empty when the page holds none.
std::string IdentityOf(const unsigned char page[kPageBytes]) {
  if (std::memcmp(page, kIdentityMagic, kMagicBytes) != 0) return "";
  return Hex(page + kMagicBytes, kIdentityBytes);
}

bool ReadOrWriteIdentity(ModuleSession* session, bool write, std::string* error) {
  const ModuleConfig& config = session->config;
  unsigned char page[kPageBytes] = {};
  int status = ReadPage(session, page);
  if (status != 0) {
    *error = Describe("reading the identity page", status);
    return false;
  }
  if (IdentityOf(page).empty() && write) {
    // A module new to the service: give it an identifier of its own.
    unsigned char fresh[kPageBytes] = {};
    std::memcpy(fresh, kIdentityMagic, kMagicBytes);
    if (getrandom(fresh + kMagicBytes, kIdentityBytes, 0) != static_cast<ssize_t>(kIdentityBytes)) {
      *error = "no random bytes for the module identifier";
      return false;
    }
    status = Command(session, [&] {
      return KelWriteInfo(session->handle, config.address, config.identityPage, fresh);
    });
    if (status == 0) status = ReadPage(session, page);
    if (status != 0 || std::memcmp(page, fresh, sizeof fresh) != 0) {
      *error = status != 0 ? Describe("writing the identity page", status)
                           : "the identity page does not keep what was written";
      return false;
    }
  }
  session->moduleId = IdentityOf(page);
  return true;
}

}  // namespace

std::string StatusText(int status) {
  if (status == kPasswordRefused) return "the module refuses the configured password";
  return KelErr2Str(status);
}

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int Command(ModuleSession* session, const std::function<int()>& call) {
  int status = Timed(session, call);
  if (status != kWrongPassword) return status;
  if (!session->config.hasPassword) return kPasswordRefused;
  const int verified = VerifyPassword(session);
  if (verified == kWrongPassword) return kPasswordRefused;
  if (verified != 0) return verified;
  status = Timed(session, call);
  return status == kWrongPassword ? kPasswordRefused : status;
}

bool Connected(const ModuleSession& session) {
  return session.handle != nullptr;
}

void DisconnectModule(ModuleSession* session) {
  if (session->handle != nullptr) KelCloseDeviceEx(session->handle);
  // Clearing the handle makes a repeated call harmless. The library size and identifier keep their
  // old values.
  session->handle = nullptr;
}

bool ConnectModule(ModuleSession* session, std::string* error, bool writeIdentity) {
  DisconnectModule(session);
  if (!OpenLink(session, error)) return false;
  if (CheckPassword(session, error) && ReadLibrarySize(session, error) &&
      ReadOrWriteIdentity(session, writeIdentity, error))
    return true;
  DisconnectModule(session);
  return false;
}

int ProbeModule(ModuleSession* session) {
  const int status = VerifyPassword(session);
  if (status == kWrongPassword) return kPasswordRefused;
  // Any other answer shows a module there; only the password's refusal keeps it unusable.
  return status < 0 ? status : 0;
}

Proof ProveModule(ModuleSession* session, const std::string& expectedId) {
  std::string why;
  if (!Connected(*session)) {
    if (!ConnectModule(session, &why)) return Proof::kLost;
  } else {
    unsigned char page[kPageBytes] = {};
    const int status = ReadPage(session, page);
    if (status != 0) {
      DisconnectModule(session);
      return Proof::kLost;
    }
    if (IdentityOf(page) != session->moduleId) {
      DisconnectModule(session);
      return Proof::kOther;
    }
  }
  if (session->moduleId == expectedId) return Proof::kSame;
  DisconnectModule(session);
  return Proof::kOther;
}

Proof ProbeAndProve(ModuleSession* session, const std::string& expectedId) {
  if (Connected(*session) && ProbeModule(session) != 0) {
    DisconnectModule(session);
    return Proof::kLost;
  }
  return ProveModule(session, expectedId);
}

int ReadOccupiedSlots(ModuleSession* session, std::vector<bool>* occupied) {
  occupied->assign(static_cast<size_t>(session->librarySize), false);
  const int pages = (session->librarySize + kIndexPageSlots - 1) / kIndexPageSlots;
  for (int page = 0; page < pages; ++page) {
    unsigned char bits[kPageBytes] = {};
    const int status = Command(session, [&] {
      return KelReadIndexTable(session->handle, session->config.address, page, bits);
    });
    if (status != 0) return status;
    for (int bit = 0; bit < kIndexPageSlots; ++bit) {
      const int slot = page * kIndexPageSlots + bit;
      if (slot < session->librarySize && (bits[bit / 8] >> (bit % 8) & 1) != 0)
        (*occupied)[static_cast<size_t>(slot)] = true;
    }
  }
  return 0;
}

int ChangeModulePassword(ModuleSession* session, const uint8_t newPassword[4]) {
  const unsigned int address = session->config.address;
  int status = Command(session, [&] { return KelSetPwd(session->handle, address, newPassword); });
  if (status == 0)
    status = Timed(session, [&] { return KelVfyPwd(session->handle, address, newPassword); });
  return status;
}

}  // namespace morvexd
