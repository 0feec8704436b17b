#include "packets.h"

namespace morvex::test {

Bytes Frame(uint32_t address, uint8_t identifier, const Bytes& payload) {
  const unsigned length = static_cast<unsigned>(payload.size() + 2);
  Bytes frame = {0xEF,
                 0x01,
                 static_cast<uint8_t>(address >> 24),
                 static_cast<uint8_t>(address >> 16),
                 static_cast<uint8_t>(address >> 8),
                 static_cast<uint8_t>(address),
                 identifier,
                 static_cast<uint8_t>(length >> 8),
                 static_cast<uint8_t>(length)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  unsigned sum = 0;
  for (size_t i = 6; i < frame.size(); ++i)
    sum += frame[i];
  frame.push_back(static_cast<uint8_t>(sum >> 8));
  frame.push_back(static_cast<uint8_t>(sum));
  return frame;
}

Bytes AckFrame(uint32_t address, uint8_t code, const Bytes& data) {
  Bytes payload = {code};
  payload.insert(payload.end(), data.begin(), data.end());
  return Frame(address, 0x07, payload);
}

Bytes ReplyBody(uint8_t identifier, const Bytes& payload) {
  const unsigned length = static_cast<unsigned>(payload.size() + 2);
  Bytes body = {identifier, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  body.insert(body.end(), payload.begin(), payload.end());
  return body;
}

Bytes AckBody(uint8_t code, const Bytes& data) {
  Bytes payload = {code};
  payload.insert(payload.end(), data.begin(), data.end());
  return ReplyBody(0x07, payload);
}

Bytes PayloadOf(const Bytes& body) {
  if (body.size() < 3) return {};
  const size_t length = (static_cast<size_t>(body[1]) << 8) | body[2];
  if (length < 2 || body.size() < 3 + length - 2) return {};
  return Bytes(body.begin() + 3, body.begin() + 3 + static_cast<long>(length - 2));
}

}  // namespace morvex::test
