/*
 * Collects host bytes until the current step has as many as it expects, compares them, and puts
 * the step's replies into one list of due bytes that TakeByte empties from the front. Differences
 * are gathered as text and don't stop the script, so a test has to look at mismatches() and
 * finished() at its end.
 */
#include "scripted_peer.h"

#include <algorithm>
#include <cstdio>

namespace morvex::test {
namespace {

std::string Hex(const Bytes& bytes) {
  std::string text;
  char part[4];
  for (uint8_t b : bytes) {
    std::snprintf(part, sizeof part, "%02X ", b);
    text += part;
  }
  return text;
}

}  // namespace

void ScriptedPeer::Expect(Bytes expect, Bytes reply, uint32_t atMs) {
  ScriptStep step{std::move(expect), {}};
  if (!reply.empty()) step.replies.push_back(ReplyChunk{std::move(reply), atMs});
  steps_.push_back(std::move(step));
}

void ScriptedPeer::SendUnasked(Bytes bytes, uint32_t atMs) {
  for (uint8_t b : bytes)
    due_.push_back(Due{b, atMs});
}

void ScriptedPeer::OnHostByte(uint8_t byte, uint32_t nowMs) {
  written_.push_back(byte);
  // Past the last step a byte is still kept in written_, but it gets no reply.
  if (next_ >= steps_.size()) {
    mismatches_.push_back("unexpected byte " + Hex({byte}));
    return;
  }
  pending_.push_back(byte);
  const ScriptStep& step = steps_[next_];
  if (pending_.size() < step.expect.size()) return;
  // A wrong step is answered like a right one, and the script moves on.
  if (pending_ != step.expect) {
    mismatches_.push_back("step " + std::to_string(next_) + ": wanted " + Hex(step.expect) +
                          "got " + Hex(pending_));
  }
  for (const ReplyChunk& chunk : step.replies) {
    for (uint8_t b : chunk.bytes)
      due_.push_back(Due{b, nowMs + chunk.atMs});
  }
  // The bytes of a chunk share one due time, so the sort must be stable to keep them in order.
  // Sorting also lets a chunk with a smaller atMs overtake bytes queued earlier.
  std::stable_sort(due_.begin(), due_.end(),
                   [](const Due& a, const Due& b) { return a.atMs < b.atMs; });
  pending_.clear();
  ++next_;
}

void ScriptedPeer::OnPurge(uint32_t nowMs) {
  due_.erase(
      std::remove_if(due_.begin(), due_.end(), [nowMs](const Due& d) { return d.atMs <= nowMs; }),
      due_.end());
}

bool ScriptedPeer::TakeByte(uint32_t nowMs, uint8_t* byte, uint32_t* nextDueMs) {
  if (due_.empty()) {
    *nextDueMs = UINT32_MAX;
    return false;
  }
  if (due_.front().atMs > nowMs) {
    *nextDueMs = due_.front().atMs;
    return false;
  }
  *byte = due_.front().byte;
  due_.erase(due_.begin());
  *nextDueMs = due_.empty() ? UINT32_MAX : due_.front().atMs;
  return true;
}

}  // namespace morvex::test
