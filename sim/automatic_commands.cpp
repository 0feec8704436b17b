// Procedures the module runs by itself: enrol and identify, and the automatic enrolment and
// search with their parameters.
#include "confirmation_codes.h"
#include "firmware.h"
#include "flash_library.h"

namespace morvex::sim {
namespace {

// As the slot word of the automatic enrolment this asks for the first free slot instead of a fixed
// one.
constexpr int kAnySlot = 0xFFFF;
constexpr int kMaxAutoCaptures = 2;  // two intermediate answers and the final one

// Returns the first failure: if the capture fails its code is the answer and the buffer keeps its
// old features.
uint8_t CaptureInto(State& state, int buffer) {
  const uint8_t captured = CaptureImage(state);
  return captured != code::kOk ? captured : GenerateFeatures(state, buffer);
}

// Failed searches send the same two words as zeros, so the answer has one length whatever the
// result.
Bytes IdAndScore(int id, int score) {
  Bytes data;
  Put16(&data, id);
  Put16(&data, score);
  return data;
}

// Captures into buffer 1 and searches [first, first + count): the answer of identify and
// the automatic search.
void CaptureAndSearch(State& state, int buffer, int first, int count, Reply* reply) {
  // The caller's buffer receives the new features and is then the one searched with; identify
  // passes 1.
  const uint8_t captured = CaptureInto(state, buffer);
  if (captured != code::kOk) {
    Ack(reply, captured, IdAndScore(0, 0));
    return;
  }
  SearchHit hit;
  state.matched = SearchLibrary(state, BufferOf(state, buffer), first, count, &hit);
  if (!state.matched) {
    Ack(reply, code::kNotFound, IdAndScore(0, 0));
    return;
  }
  Ack(reply, code::kOk, IdAndScore(hit.id, hit.score));
}

}  // namespace

// Looks for a free slot before capturing, so a full library is reported without using the sensor.
// The library changes only after two captures and their merge have succeeded, but buffers 1 and 2
// are overwritten on the way.
void OnEnroll(State& state, const Command&, Reply* reply) {
  Bytes noSlot;
  Put16(&noSlot, 0);
  const int slot = FirstFreeSlot(state);
  if (slot < 0) {
    Ack(reply, code::kLibraryFull, noSlot);
    return;
  }
  uint8_t result = CaptureInto(state, 1);
  if (result == code::kOk) result = CaptureInto(state, 2);
  if (result == code::kOk) result = MergeBuffers(state);
  if (result != code::kOk) {
    Ack(reply, result, noSlot);
    return;
  }
  // MergeBuffers has left the merged template in buffer 1.
  StoreTemplate(state, slot, BufferOf(state, 1));
  Bytes data;
  Put16(&data, slot);
  Ack(reply, code::kOk, data);
}

void OnIdentify(State& state, const Command&, Reply* reply) {
  CaptureAndSearch(state, 1, 0, LibrarySize(state), reply);
}

void OnAutoLogin(State& state, const Command& command, Reply* reply) {
  const int asked = command.Byte(1);
  // 0 and anything above 2 become 2, so asking for 5 takes two captures; only 1 gives a single
  // one.
  const int captures = asked == 0 || asked > kMaxAutoCaptures ? kMaxAutoCaptures : asked;
  int slot = command.Word(2);
  if (slot == kAnySlot) {
    slot = FirstFreeSlot(state);
    if (slot < 0) {
      Ack(reply, code::kLibraryFull);
      return;
    }
  } else if (!SlotInRange(state, slot)) {
    Ack(reply, code::kSlotOutOfRange);
    return;
  }
  // The capture number is also the buffer number, so the captures land in buffers 1 and 2, where
  // MergeBuffers expects them.
  for (int capture = 1; capture <= captures; ++capture) {
    const uint8_t result = CaptureInto(state, capture);
    if (result != code::kOk) {
      Ack(reply, result);
      return;
    }
    // One intermediate answer for each capture: kCaptureDone after the first, the code above it
    // after the second. The final answer with the slot comes after the store.
    Ack(reply, static_cast<uint8_t>(code::kCaptureDone + capture - 1));
  }
  if (captures == 1) {
    // One capture has nothing to merge with; the copy leaves both buffers equal, as a merge does.
    BufferOf(state, 2) = BufferOf(state, 1);
  } else if (MergeBuffers(state) != code::kOk) {
    Ack(reply, code::kMergeFailed);
    return;
  }
  StoreTemplate(state, slot, BufferOf(state, 1));
  Bytes data;
  Put16(&data, slot);
  Ack(reply, code::kOk, data);
}

void OnAutoSearch(State& state, const Command& command, Reply* reply) {
  // Buffer 0 in the command means buffer 1; other numbers must be valid.
  const int buffer = command.Byte(0) == 0 ? 1 : command.Byte(0);
  if (!ValidBuffer(buffer)) {
    Ack(reply, code::kBadPacket, IdAndScore(0, 0));
    return;
  }
  CaptureAndSearch(state, buffer, command.Word(1), command.Word(3), reply);
}

}  // namespace morvex::sim
