/*
 * Writes packets out byte by byte, high byte first, and takes a body apart again. The acknowledge
 * builders put the code in front of the data and leave the rest to Frame or ReplyBody. Both of
 * those count the payload plus two checksum bytes in the length field, even though a reply body
 * carries no checksum.
 */
#include "packets.h"

#include <algorithm>

namespace morvex::test {

Bytes Frame(uint32_t address, uint8_t identifier, const Bytes& payload) {
  const unsigned length = static_cast<unsigned>(payload.size() + 2);
  Bytes frame;
  frame.reserve(payload.size() + 11);
  frame.push_back(0xEF);
  frame.push_back(0x01);
  for (int shift = 24; shift >= 0; shift -= 8) {
    frame.push_back(static_cast<uint8_t>(address >> shift));
  }
  frame.push_back(identifier);
  frame.push_back(static_cast<uint8_t>(length >> 8));
  frame.push_back(static_cast<uint8_t>(length));
  for (uint8_t b : payload)
    frame.push_back(b);
  unsigned sum = 0;
  // The sum starts at the identifier, past the two start bytes and the address. Code 0 without
  // data sums 07 00 03 00 to 0x0A, sent as 00 0A.
  for (size_t i = 6; i < frame.size(); ++i)
    sum += frame[i];
  frame.push_back(static_cast<uint8_t>(sum >> 8));
  frame.push_back(static_cast<uint8_t>(sum));
  return frame;
}

Bytes AckFrame(uint32_t address, uint8_t code, const Bytes& data) {
  Bytes payload(data.size() + 1);
  payload[0] = code;
  std::copy(data.begin(), data.end(), payload.begin() + 1);
  return Frame(address, 0x07, payload);
}

Bytes ReplyBody(uint8_t identifier, const Bytes& payload) {
  const unsigned length = static_cast<unsigned>(payload.size() + 2);
  Bytes body;
  body.reserve(payload.size() + 3);
  body.push_back(identifier);
  body.push_back(static_cast<uint8_t>(length >> 8));
  body.push_back(static_cast<uint8_t>(length));
  for (uint8_t b : payload)
    body.push_back(b);
  return body;
}

Bytes AckBody(uint8_t code, const Bytes& data) {
  Bytes payload(data.size() + 1);
  payload[0] = code;
  std::copy(data.begin(), data.end(), payload.begin() + 1);
  return ReplyBody(0x07, payload);
}

Bytes PayloadOf(const Bytes& body) {
  if (body.size() < 3) return {};
  const size_t length = (static_cast<size_t>(body[1]) << 8) | body[2];
  // The first test keeps length - 2 from wrapping; the second rejects a body cut short. 07 00 03
  // 00 passes and gives the single byte 00.
  if (length < 2 || body.size() < 3 + length - 2) return {};
  return Bytes(body.begin() + 3, body.begin() + 3 + static_cast<long>(length - 2));
}

}  // namespace morvex::test
