// The packet format: pure functions on caller buffers, no device, no globals, no heap.
//
// Frame:  EF 01 | address (4, MSB first) | identifier | length (2, MSB first) | payload | sum (2)
// Body:   identifier | length | payload [| 2 bytes of checksum room]   (the staging form)
// length = payload bytes + 2; sum = low 16 bits of identifier + length bytes + payload bytes.
// Results follow the internal convention: 1 (or a size) for success, 0 for refusal.
#pragma once

#include <cstdint>

namespace morvex {

constexpr uint8_t kHeader0 = 0xEF;
constexpr uint8_t kHeader1 = 0x01;
constexpr uint8_t kPidCommand = 0x01;
constexpr uint8_t kPidData = 0x02;
constexpr uint8_t kPidAck = 0x07;
constexpr uint8_t kPidEndData = 0x08;

constexpr int kBodyBufferSize = 350;    // every PacketBody and reply buffer
constexpr int kFrameBufferSize = 352;   // a link's send buffer: the largest FramePacket output
constexpr int kMaxFrameLength = 350;    // what every link sends or the serial link accepts
constexpr int kMaxBuildPayload = 350;   // BuildPacketBody's own limit
constexpr int kMaxFrameBodySize = 346;  // FramePacket's limit (payload at most 341)
constexpr int kFrameOverhead = 11;      // header, address, identifier, length, checksum
constexpr int kHeaderLength = 9;        // bytes up to and including the length field
constexpr int kAckCodeOffset = 3;       // confirmation code in a reply body
constexpr int kAckDataOffset = 4;       // first returned byte in a reply body

// Writes identifier, length field and payload into body; returns payloadLength + 5, or 0
// for a null body, a length outside 0..350, an identifier other than 01/02/08, or a null
// payload (the identifier and length are written by then).
int BuildPacketBody(uint8_t* body, int identifier, int payloadLength, const uint8_t* payload);

// Frames body (bodySize = BodySize(body), at most 346) into frame (bodySize + 6 bytes) and
// stores the frame length. 1 or 0.
int FramePacket(uint32_t address, const uint8_t* body, int bodySize, uint8_t* frame,
                int* frameLength);

// Frames dataLength bytes of data directly; frame must hold dataLength + 11 bytes. 1 or 0.
int FrameLargePacket(uint32_t address, int identifier, const uint8_t* data, int dataLength,
                     uint8_t* frame, int* frameLength);

// Checks header and checksum of a whole received frame (0..350 bytes) and copies its body
// (frameLength - 8 bytes) to body. 1 or 0; *bodyLength is 0 on refusal.
int VerifyFrame(const uint8_t* frame, int frameLength, uint8_t* body, int* bodyLength);

// Copies the body of a received block (header checked, no checksum) into a body buffer of
// kBodyBufferSize bytes. A length field that claims more than the block's frameLength bytes
// or than the body buffer holds is refused: nothing past either bound is copied; so is a
// length field below 2. 1 or 0.
int ExtractBody(const uint8_t* frame, int frameLength, uint8_t* body, int* bodyLength);

// Length field + 3 (the body with its checksum room), or 0 for null.
int BodySize(const uint8_t* body);

// The length field (payload + 2), or 0 for null.
int LengthField(const uint8_t* body);

}  // namespace morvex
