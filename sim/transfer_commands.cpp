// Data phases: templates, images and the information page, in both directions. The serial
// line carries them as data packets after an acknowledge, the USB links as raw blocks.
#include <algorithm>

#include "confirmation_codes.h"
#include "firmware.h"

namespace morvex::sim {
namespace {

constexpr uint8_t kPidData = 0x02;
constexpr uint8_t kPidEndData = 0x08;
constexpr size_t kPackedImageBytes = kImageBytes / 2;  // two pixels per byte on the serial line

size_t PacketSize(const State& state) {
  // Codes 0 to 3 give 32, 64, 128 and 256 bytes.
  return size_t{32} << state.packetSizeCode;
}

Bytes PackImage(const Bytes& image) {
  Bytes packed(kPackedImageBytes);
  // Only the high nibble of each pixel survives: 0xAB and 0xCD pack to 0xAC, which UnpackImage
  // turns back into 0xA0 and 0xC0.
  for (size_t i = 0; i < kPackedImageBytes; ++i)
    packed[i] = static_cast<uint8_t>((image[2 * i] & 0xF0) | image[2 * i + 1] >> 4);
  return packed;
}

void UnpackImage(const Bytes& packed, Bytes* image) {
  // The fill comes first, so a download shorter than a full image leaves background in the
  // remaining pixels, not parts of the previous image.
  std::fill(image->begin(), image->end(), kSensorBackground);
  const size_t count = std::min(packed.size(), kPackedImageBytes);
  for (size_t i = 0; i < count; ++i) {
    (*image)[2 * i] = static_cast<uint8_t>(packed[i] & 0xF0);
    (*image)[2 * i + 1] = static_cast<uint8_t>((packed[i] & 0x0F) << 4);
  }
}

// The download is over: keep what came unless a packet of it was damaged.
void FinishDownload(State& state, Link link) {
  DownloadState& d = state.download;
  if (!d.damaged && d.kind == Incoming::kTemplate) {
    Template& buffer = BufferOf(state, d.buffer);
    // Zeroing first keeps the old template's tail from surviving behind a short one. The copy is
    // clipped because serial packets are collected without a length limit.
    buffer.fill(0);
    std::copy_n(d.bytes.begin(), std::min(d.bytes.size(), kTemplateBytes), buffer.begin());
  } else if (!d.damaged && d.kind == Incoming::kImage) {
    if (link == Link::kSerial) {
      UnpackImage(d.bytes, &state.image);
    } else {
      // This copy needs a full kImageBytes in d.bytes. TakeDownloadBlock ensures it by finishing
      // an image only once the wanted size is reached.
      std::copy_n(d.bytes.begin(), kImageBytes, state.image.begin());
    }
    state.imageValid = true;
  }
  // Damaged or not, the download is cleared, so later data packets are not added to it.
  d = DownloadState();
}

}  // namespace

void SendData(const State& state, const Command& command, const Bytes& data, Reply* reply) {
  if (command.link == Link::kBlock) {
    reply->block = data;
    return;
  }
  Ack(reply, code::kOk);
  const size_t size = PacketSize(state);
  // The packet that reaches the end of the data carries the end identifier, even when it is full:
  // 512 bytes at size 128 make three data packets and one end packet. Empty data sends the
  // acknowledge alone.
  for (size_t at = 0; at < data.size(); at += size) {
    const size_t end = std::min(at + size, data.size());
    OutPacket packet;
    packet.identifier = end == data.size() ? kPidEndData : kPidData;
    packet.payload.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(end));
    reply->packets.push_back(packet);
  }
}

void AcceptDownload(State& state, const Command& command, Incoming kind, int buffer, Reply* reply) {
  // Starting afresh drops the bytes and the damage mark of an unfinished download.
  state.download = DownloadState();
  state.download.kind = kind;
  state.download.buffer = buffer;
  if (command.link == Link::kSerial) Ack(reply, code::kOk);
}

void TakeDownloadPacket(State& state, const Frame& frame) {
  DownloadState& d = state.download;
  if (!frame.checksumOk) {
    // The mark stays until the download is reset, so good packets that follow cannot rescue it.
    // The end identifier is still honoured below, which lets a damaged last packet close the
    // download.
    d.damaged = true;
  } else {
    d.bytes.insert(d.bytes.end(), frame.payload.begin(), frame.payload.end());
  }
  if (frame.identifier == kPidEndData) FinishDownload(state, Link::kSerial);
}

void TakeDownloadBlock(State& state, const uint8_t* data, size_t length) {
  DownloadState& d = state.download;
  const size_t wanted = d.kind == Incoming::kImage ? kImageBytes : kTemplateBytes;
  // Bytes beyond the wanted total are dropped: with 73000 image bytes in hand, a block of 1000
  // adds only 728.
  const size_t taken = std::min(length, wanted - d.bytes.size());
  d.bytes.insert(d.bytes.end(), data, data + taken);
  // A template is one block, whatever its length; an image may come in halves or quarters.
  if (d.kind == Incoming::kTemplate || d.bytes.size() == wanted) {
    // Only a short template gets here with bytes lacking; resize pads it with zeros.
    if (d.bytes.size() < wanted) d.bytes.resize(wanted);
    FinishDownload(state, Link::kBlock);
  }
}

void OnUpChar(State& state, const Command& command, Reply* reply) {
  const int buffer = command.Byte(0);
  // The check precedes BufferOf, and a refusal is an acknowledge on either link, with no data
  // after it.
  if (!ValidBuffer(buffer)) {
    Ack(reply, code::kBadPacket);
    return;
  }
  const Template& bytes = BufferOf(state, buffer);
  SendData(state, command, Bytes(bytes.begin(), bytes.end()), reply);
}

void OnDownChar(State& state, const Command& command, Reply* reply) {
  const int buffer = command.Byte(0);
  if (!ValidBuffer(buffer)) {
    Ack(reply, code::kBadPacket);
    return;
  }
  AcceptDownload(state, command, Incoming::kTemplate, buffer, reply);
}

void OnUpImage(State& state, const Command& command, Reply* reply) {
  SendData(state, command, command.link == Link::kSerial ? PackImage(state.image) : state.image,
           reply);
}

void OnDownImage(State& state, const Command& command, Reply* reply) {
  AcceptDownload(state, command, Incoming::kImage, 0, reply);
}

void OnReadInfPage(State& state, const Command& command, Reply* reply) {
  Bytes page;
  // Pages are joined in index order, so with 32-byte pages, page 3 starts at byte 96.
  for (const auto& notepadPage : state.notepad)
    page.insert(page.end(), notepadPage.begin(), notepadPage.end());
  SendData(state, command, page, reply);
}

}  // namespace morvex::sim
