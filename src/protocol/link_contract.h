// What each link type provides to the command exchange. The exchange reaches a link only
// through this table, so the command logic does not depend on any device code. The links fill
// it (the table and the handle record are theirs); nothing here reaches up into them.
#pragma once

#include <cstdint>

#include "MorvexAPIEx.h"

namespace morvex {

// The link type of a handle: the one thing the exchange asks of a handle. -1 for an invalid
// handle.
int HandleLinkType(MorvexHandle handle);

struct LinkOps {
  // Opens a module on this link and stores the new handle; 0 or -1 (handleOut untouched).
  int (*open)(MorvexHandle* handleOut, int portNumber, int baudMultiplier, int packetSize,
              int deviceIndex);
  // Frames `body` (a PacketBody) for `address`, traces it and writes it. 1 sent, 0 failed.
  int (*sendPacket)(MorvexHandle handle, uint32_t address, const uint8_t* body);
  // Reads one answer into `reply` (kBodyBufferSize bytes) within `timeLimitMs`; USB links
  // read exactly `readSize` bytes. 1 a reply body is in `reply`, 0 failed.
  int (*receivePacket)(MorvexHandle handle, uint8_t* reply, int readSize, int timeLimitMs);
  // Writes `length` caller-framed bytes unchanged, untraced (Kel_SB). 1 written, 0 failed.
  int (*writeRaw)(MorvexHandle handle, const uint8_t* data, int length);

  // Block operations of the two USB links (null on the serial link). Each moves raw bytes with
  // no framing and no acknowledge and returns the link's own result, 0 when done; the
  // data-phase exports return that value unchanged.
  // One read of *length bytes; `waitMs` bounds the wait for the transfer to start. A link that
  // learns how many bytes moved leaves that count in *length (never more than asked).
  int (*blockRead)(MorvexHandle handle, uint8_t* buffer, int* length, int waitMs);
  // One write of `length` bytes.
  int (*blockWrite)(MorvexHandle handle, const uint8_t* data, int length);
  // `length` bytes read in two halves (image upload).
  int (*halvedRead)(MorvexHandle handle, uint8_t* buffer, int length);
  // `length` bytes written in parts: quarters on the USB driver link, halves on mass storage
  // (image download, code burn).
  int (*splitWrite)(MorvexHandle handle, const uint8_t* data, int length);
};

// The operations of `linkType`, or null for a type that is none of the three.
const LinkOps* LinkOpsFor(int linkType);

// Each link's table, defined in its own unit.
extern const LinkOps kUsbLinkOps;
extern const LinkOps kSerialLinkOps;
extern const LinkOps kUDiskLinkOps;

// Tests replace one link's operations for the lifetime of this object.
class ScopedLinkOps {
 public:
  ScopedLinkOps(int linkType, const LinkOps& ops);
  ~ScopedLinkOps();
  ScopedLinkOps(const ScopedLinkOps&) = delete;
  ScopedLinkOps& operator=(const ScopedLinkOps&) = delete;

 private:
  int linkType_;
  const LinkOps* previous_;
};

// The framing steps every link's send shares: refuses a null body or a body size above 350,
// frames into `frame` (kFrameBufferSize bytes) and refuses a frame longer than 350 bytes.
// 1 with *frameLength set, or 0.
int FrameForSend(uint32_t address, const uint8_t* body, uint8_t* frame, int* frameLength);

}  // namespace morvex
