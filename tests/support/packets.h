// Builders for the bytes tests expect or feed: frames and reply bodies written out in full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace morvex::test {

using Bytes = std::vector<uint8_t>;

// A whole frame: EF 01, address, identifier, length, payload, checksum.
Bytes Frame(uint32_t address, uint8_t identifier, const Bytes& payload);
// An acknowledge frame with `code` and returned data.
Bytes AckFrame(uint32_t address, uint8_t code, const Bytes& data = {});
// A reply body (identifier, length, payload) as a link hands it back.
Bytes ReplyBody(uint8_t identifier, const Bytes& payload);
Bytes AckBody(uint8_t code, const Bytes& data = {});
// The payload of a sent PacketBody (body minus identifier, length and checksum room).
Bytes PayloadOf(const Bytes& body);

}  // namespace morvex::test
