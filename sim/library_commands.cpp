// Search, store, load, delete and count in the flash library.
#include <algorithm>

#include "confirmation_codes.h"
#include "firmware.h"
#include "flash_library.h"

namespace morvex::sim {

// Scores the probe against the used slots of the range and keeps the best. `hit` is written only
// when a slot reaches the threshold and stays untouched otherwise.
bool SearchLibrary(const State& state, const Template& probe, int first, int count,
                   SearchHit* hit) {
  FeatureSet probeFeatures;
  if (!DecodeTemplate(probe, &probeFeatures)) return false;
  const int threshold = MatchThreshold(state.securityLevel);
  const int begin = std::max(first, 0);
  // The range is cut to the library: of 1000 slots, first 990 and count 100 search 990 to 999.
  const int end = std::min(LibrarySize(state), first + std::max(count, 0));
  bool found = false;
  for (int slot = begin; slot < end; ++slot) {
    if (!state.slotUsed[static_cast<size_t>(slot)]) continue;
    FeatureSet reference;
    // A stored template that cannot be decoded is passed over and the search goes on.
    if (!DecodeTemplate(state.library[static_cast<size_t>(slot)], &reference)) continue;
    const int score = MatchScore(probeFeatures, reference);
    // Strictly greater, so the lowest slot wins a tie: with threshold 50, scores 80, 95, 95 in
    // slots 3, 7, 9 give slot 7.
    if (score >= threshold && (!found || score > hit->score)) {
      found = true;
      hit->id = slot;
      hit->score = score;
    }
  }
  return found;
}

void OnSearch(State& state, const Command& command, Reply* reply) {
  const int buffer = command.Byte(0);
  if (!ValidBuffer(buffer)) {
    Ack(reply, code::kBadPacket);
    return;
  }
  SearchHit hit;
  const bool found =
      SearchLibrary(state, BufferOf(state, buffer), command.Word(1), command.Word(3), &hit);
  // Set on a miss too, which clears an earlier match; a bad buffer number returned above and left
  // it as it was.
  state.matched = found;
  Bytes data;
  // A miss still sends both words, as zeros, so only the code tells it from a hit in slot 0.
  Put16(&data, found ? hit.id : 0);
  Put16(&data, found ? hit.score : 0);
  Ack(reply, found ? code::kOk : code::kNotFound, data);
}

void OnStoreChar(State& state, const Command& command, Reply* reply) {
  const int buffer = command.Byte(0), slot = command.Word(1);
  if (!ValidBuffer(buffer)) {
    Ack(reply, code::kBadPacket);
  } else if (!SlotInRange(state, slot)) {
    Ack(reply, code::kSlotOutOfRange);
  } else {
    // StoreTemplate indexes without a check, so the range test has to come first. A used slot is
    // overwritten.
    StoreTemplate(state, slot, BufferOf(state, buffer));
    Ack(reply, code::kOk);
  }
}

void OnLoadChar(State& state, const Command& command, Reply* reply) {
  const int buffer = command.Byte(0), slot = command.Word(1);
  if (!ValidBuffer(buffer)) {
    Ack(reply, code::kBadPacket);
  } else if (!LoadTemplate(state, slot, &BufferOf(state, buffer))) {
    // Empty and out-of-range slots get the same code, and the buffer keeps its contents, as
    // LoadTemplate writes only on success.
    Ack(reply, code::kLoadFailed);
  } else {
    Ack(reply, code::kOk);
  }
}

void OnDelChar(State& state, const Command& command, Reply* reply) {
  Ack(reply,
      DeleteTemplates(state, command.Word(0), command.Word(2)) ? code::kOk : code::kDeleteFailed);
}

void OnEmpty(State& state, const Command&, Reply* reply) {
  EmptyLibrary(state);
  Ack(reply, code::kOk);
}

void OnTemplateNum(State& state, const Command&, Reply* reply) {
  Bytes data;
  Put16(&data, TemplateCount(state));
  Ack(reply, code::kOk, data);
}

void OnReadIndexTable(State& state, const Command& command, Reply* reply) {
  uint8_t page[kIndexPageSlots / 8];
  if (!IndexPage(state, command.Byte(0), page)) {
    // `page` has not been filled when IndexPage fails, so it must not be sent.
    Ack(reply, code::kBadPage);
    return;
  }
  Ack(reply, code::kOk, Bytes(page, page + sizeof page));
}

}  // namespace morvex::sim
