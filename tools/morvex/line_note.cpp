#include "line_note.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace morvex::cli {
namespace {

constexpr size_t kReadablePart = 64;
constexpr size_t kLongestNotePath = 4096;
constexpr size_t kLongestNoteText = 32;

// Filled before each module call, read by the Ctrl-C handler.
struct QuitNote {
  char path[kLongestNotePath];
  char text[kLongestNoteText];
  volatile std::sig_atomic_t ready;
};
QuitNote gQuitNote;

// FNV-1a, 64 bits: paths that read alike once cleaned still get names of their own.
std::uint64_t PathHash(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

std::string LineNoteName(const std::string& line) {
  std::string readable;
  for (const unsigned char c : line) {
    if (readable.size() == kReadablePart) break;
    readable += std::isalnum(c) != 0 ? static_cast<char>(c) : '_';
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PathHash(line)));
  return "morvex-line-" + readable + "-" + hash;
}

std::string LineNoteText(long long busyUntilMs) {
  return std::to_string(busyUntilMs) + "\n";
}

long long LineNoteWaitMs(const std::string& text, long long nowMs, long long longestMs) {
  char* end = nullptr;
  const long long until = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || (*end != '\n' && *end != '\0')) return 0;
  return std::clamp(until - nowMs, 0LL, longestMs);
}

void SetQuitNote(const std::string& path, const std::string& text) {
  gQuitNote.ready = 0;
  if (path.empty() || path.size() >= sizeof gQuitNote.path || text.size() >= sizeof gQuitNote.text)
    return;
  std::memcpy(gQuitNote.path, path.c_str(), path.size() + 1);
  std::memcpy(gQuitNote.text, text.c_str(), text.size() + 1);
  gQuitNote.ready = 1;
}

bool QuitNoteToLeave(const char** path, const char** text) {
  if (gQuitNote.ready == 0) return false;
  *path = gQuitNote.path;
  *text = gQuitNote.text;
  return true;
}

}  // namespace morvex::cli
