// Secrets in traced frames. A command whose payload carries a secret (a module password)
// opens a ScopedTraceSecret around its one send; while it lives, the send trace on the same
// thread shows the secret bytes and the frame's checksum as "**". The checksum is hidden too
// because with the visible bytes it would give away the sum of the secret bytes.
#pragma once

#include <cstddef>

namespace morvex {

// Frame bytes to hide: [firstByte, firstByte + count) and the last two (checksum) bytes.
struct TraceSecret {
  int firstByte;
  int count;  // 0: nothing is hidden
};

// The frame offset of payload byte `payloadOffset` (header, address, identifier and length
// come first).
int FrameOffsetOfPayload(int payloadOffset);

// Hides payload bytes [payloadOffset, payloadOffset + count) and the checksum in every send
// trace of this thread until destroyed; restores what was there before (scopes nest). A
// count of 0 changes nothing.
class ScopedTraceSecret {
 public:
  ScopedTraceSecret(int payloadOffset, int count);
  ~ScopedTraceSecret();
  ScopedTraceSecret(const ScopedTraceSecret&) = delete;
  ScopedTraceSecret& operator=(const ScopedTraceSecret&) = delete;

 private:
  TraceSecret previous_;
};

// The secret in force on this thread ({0, 0} when none).
TraceSecret CurrentTraceSecret();

// True when byte `index` of a traced `length`-byte packet must not be shown: a send trace
// (direction 0) while a secret is in force, and the byte is secret or a checksum byte.
bool IsHiddenTraceByte(int index, int length, int direction);

// Called by TracePacket on the text it built ("<first line>\r\n", then "XX " per byte):
// overwrites the two digits of every hidden byte with "**". `used` is the text's length.
void HideTraceSecret(char* text, size_t used, int length, int direction);

}  // namespace morvex
