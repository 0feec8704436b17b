/*
 * Stands in for a link's operations by recording each call and answering it from queues the test
 * filled beforehand. The operations are plain static functions that ignore the handle they get, so
 * they find their object through current_, which the constructor sets and the destructor clears.
 * One ScriptedLink may therefore live at a time, and its operations must not be called after it is
 * gone. The four block operations share ReadBlock and WriteBlock, which tell them apart by kind.
 */
#include "scripted_link.h"

#include <algorithm>
#include <cstring>

#include "link/device_handle.h"
#include "protocol/packet.h"

namespace morvex::test {

ScriptedLink* ScriptedLink::current_ = nullptr;

ScriptedLink::ScriptedLink(int linkType, int packetSize)
    : ops_{Open,      SendPacket, ReceivePacket, WriteRaw,
           BlockRead, BlockWrite, HalvedRead,    SplitWrite},
      scope_(linkType, ops_),
      handle_(HandleOf(AllocateRecord(linkType, packetSize))) {
  current_ = this;
}

ScriptedLink::~ScriptedLink() {
  // Whatever a test left open goes with the link; the record of a closed one is gone.
  current_ = nullptr;
  FreeRecord(RecordOf(handle_));
}

int ScriptedLink::Open(MorvexHandle*, int portNumber, int baudMultiplier, int packetSize,
                       int deviceIndex) {
  current_->opens.push_back(OpenCall{portNumber, baudMultiplier, packetSize, deviceIndex});
  return -1;
}

int ScriptedLink::SendPacket(MorvexHandle, uint32_t address, const uint8_t* body) {
  ScriptedLink* self = current_;
  // Taken before the push, so the first packet has index 0. A send that is made to fail is
  // recorded all the same and counts towards later indexes.
  const int index = static_cast<int>(self->sent.size());
  const int size = std::min(BodySize(body), kBodyBufferSize);
  self->sent.push_back(Sent{address, Bytes(body, body + std::max(size - 2, 0))});
  return index == self->failSendAt_ ? 0 : 1;
}

int ScriptedLink::ReceivePacket(MorvexHandle, uint8_t* reply, int readSize, int timeLimitMs) {
  ScriptedLink* self = current_;
  self->receives.push_back(Receive{readSize, timeLimitMs});
  // An empty queue answers like QueueNoAnswer, so a read too many looks like a time-out; the
  // recorded receive still shows it.
  if (self->replies_.empty()) return 0;
  std::optional<Bytes> next = std::move(self->replies_.front());
  self->replies_.pop_front();
  if (!next) return 0;
  if (!next->empty())
    std::memcpy(reply, next->data(), std::min<size_t>(next->size(), kBodyBufferSize));
  return 1;
}

int ScriptedLink::WriteRaw(MorvexHandle, const uint8_t* data, int length) {
  ScriptedLink* self = current_;
  self->rawWrites.emplace_back(data, data + length);
  return self->failRaw_ ? 0 : 1;
}

int ScriptedLink::ReadBlock(BlockKind kind, uint8_t* buffer, int length, int waitMs) {
  blockCalls.push_back(BlockCall{kind, length, waitMs, {}});
  if (blockReads_.empty()) return 0;
  auto [data, result] = std::move(blockReads_.front());
  blockReads_.pop_front();
  // A negative length would turn into a huge size_t in the min below, so nothing is copied then.
  // Data longer than the caller's buffer is cut to length.
  if (length > 0 && !data.empty())
    std::memcpy(buffer, data.data(), std::min<size_t>(data.size(), length));
  return result;
}

int ScriptedLink::WriteBlock(BlockKind kind, const uint8_t* data, int length) {
  // The length is recorded as passed, even when negative; the data is then empty.
  blockCalls.push_back(BlockCall{kind, length, 0, Bytes(data, data + std::max(length, 0))});
  if (blockResults_.empty()) return 0;
  const int result = blockResults_.front();
  blockResults_.pop_front();
  return result;
}

int ScriptedLink::BlockRead(MorvexHandle, uint8_t* buffer, int* length, int waitMs) {
  // The length is read but not written back, so the caller sees the same value after a short
  // block.
  return current_->ReadBlock(BlockKind::kRead, buffer, *length, waitMs);
}

int ScriptedLink::BlockWrite(MorvexHandle, const uint8_t* data, int length) {
  return current_->WriteBlock(BlockKind::kWrite, data, length);
}

int ScriptedLink::HalvedRead(MorvexHandle, uint8_t* buffer, int length) {
  return current_->ReadBlock(BlockKind::kHalvedRead, buffer, length, 0);
}

int ScriptedLink::SplitWrite(MorvexHandle, const uint8_t* data, int length) {
  return current_->WriteBlock(BlockKind::kSplitWrite, data, length);
}

}  // namespace morvex::test
