// A link for tests of the command logic: it takes the place of one link type in the
// exchange's table, records every packet body sent and every receive asked for, and hands
// back queued reply bodies. No framing, no device, no time.
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "MorvexAPIEx.h"
#include "packets.h"
#include "protocol/link_contract.h"

namespace morvex::test {

class ScriptedLink {
 public:
  explicit ScriptedLink(int linkType = DEVICE_COM, int packetSize = 128);
  ~ScriptedLink();
  ScriptedLink(const ScriptedLink&) = delete;
  ScriptedLink& operator=(const ScriptedLink&) = delete;

  // An open handle of this link type (freed with the link unless closed before).
  MorvexHandle handle() const { return handle_; }

  // The next receive hands back `body` (truncated to the 350-byte reply buffer).
  void QueueReply(Bytes body) { replies_.push_back(std::move(body)); }
  void QueueAck(uint8_t code, const Bytes& data = {}) { QueueReply(AckBody(code, data)); }
  // The next receive fails, as when nothing arrived in time.
  void QueueNoAnswer() { replies_.push_back(std::nullopt); }
  // The send of packet number `index` (from 0) fails.
  void FailSendAt(int index) { failSendAt_ = index; }
  // Raw writes (Kel_SB) fail.
  void FailRawWrites() { failRaw_ = true; }

  struct Sent {
    uint32_t address;
    Bytes body;  // the PacketBody as handed to the link, without checksum room
  };
  struct Receive {
    int readSize;
    int timeLimitMs;
  };
  std::vector<Sent> sent;
  std::vector<Receive> receives;
  std::vector<Bytes> rawWrites;
  // Every open asked of this link type (each fails, leaving the caller's handle alone).
  struct OpenCall {
    int portNumber;
    int baudMultiplier;
    int packetSize;
    int deviceIndex;
  };
  std::vector<OpenCall> opens;
  // Block operations (the USB links' raw data phases): each call is recorded; a read copies
  // the next queued block (or fails with `result` of that entry), writes answer the next
  // queued result, 0 when none is queued.
  enum class BlockKind { kRead, kWrite, kHalvedRead, kSplitWrite };
  struct BlockCall {
    BlockKind kind;
    int length;
    int waitMs;  // block reads only
    Bytes data;  // what a write carried
  };
  std::vector<BlockCall> blockCalls;
  void QueueBlockRead(Bytes data, int result = 0) {
    blockReads_.push_back({std::move(data), result});
  }
  void QueueBlockResult(int result) { blockResults_.push_back(result); }
  // Payload of sent packet `index`.
  Bytes SentPayload(size_t index) const { return PayloadOf(sent.at(index).body); }

 private:
  static int Open(MorvexHandle*, int, int, int, int);
  static int SendPacket(MorvexHandle, uint32_t, const uint8_t*);
  static int ReceivePacket(MorvexHandle, uint8_t*, int, int);
  static int WriteRaw(MorvexHandle, const uint8_t*, int);
  static int BlockRead(MorvexHandle, uint8_t*, int*, int);
  static int BlockWrite(MorvexHandle, const uint8_t*, int);
  static int HalvedRead(MorvexHandle, uint8_t*, int);
  static int SplitWrite(MorvexHandle, const uint8_t*, int);
  int ReadBlock(BlockKind kind, uint8_t* buffer, int length, int waitMs);
  int WriteBlock(BlockKind kind, const uint8_t* data, int length);

  static ScriptedLink* current_;
  LinkOps ops_;
  ScopedLinkOps scope_;
  MorvexHandle handle_;
  std::deque<std::optional<Bytes>> replies_;
  int failSendAt_ = -1;
  bool failRaw_ = false;
  std::deque<std::pair<Bytes, int>> blockReads_;
  std::deque<int> blockResults_;
};

}  // namespace morvex::test
