#include "protocol/trace_mask.h"

#include "protocol/packet.h"
#include "protocol/trace.h"

namespace morvex {
namespace {

constexpr int kChecksumLength = 2;
constexpr size_t kHexEntryLength = 3;  // "XX "
constexpr char kHiddenDigit = '*';

// Per thread: the secret belongs to the call that is sending, and calls run on the
// caller's thread, so a send on another thread is neither hidden nor revealed by it.
thread_local TraceSecret tSecret = {0, 0};

// Where the hex dump begins: just after the first line's CR LF, or `used` when absent.
size_t DumpStart(const char* text, size_t used) {
  for (size_t i = 0; i + 1 < used; ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') return i + 2;
  }
  return used;
}

}  // namespace

int FrameOffsetOfPayload(int payloadOffset) {
  return kHeaderLength + payloadOffset;
}

ScopedTraceSecret::ScopedTraceSecret(int payloadOffset, int count) : previous_(tSecret) {
  // An empty scope leaves an enclosing secret in force.
  if (count > 0) tSecret = TraceSecret{FrameOffsetOfPayload(payloadOffset), count};
}

ScopedTraceSecret::~ScopedTraceSecret() {
  tSecret = previous_;
}

TraceSecret CurrentTraceSecret() {
  return tSecret;
}

bool IsHiddenTraceByte(int index, int length, int direction) {
  if (direction != kTraceSend || tSecret.count <= 0) return false;
  if (index >= tSecret.firstByte && index < tSecret.firstByte + tSecret.count) return true;
  return index >= length - kChecksumLength && index < length;
}

void HideTraceSecret(char* text, size_t used, int length, int direction) {
  if (text == nullptr || length <= 0 || CurrentTraceSecret().count <= 0) return;
  const size_t start = DumpStart(text, used);
  for (int i = 0; i < length; ++i) {
    const size_t at = start + kHexEntryLength * static_cast<size_t>(i);
    if (at + 2 > used) break;
    if (!IsHiddenTraceByte(i, length, direction)) continue;
    text[at] = kHiddenDigit;
    text[at + 1] = kHiddenDigit;
  }
}

}  // namespace morvex
