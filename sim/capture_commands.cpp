// Capture, feature extraction, binarising, matching and merging.
#include "confirmation_codes.h"
#include "firmware.h"

namespace morvex::sim {
namespace {

constexpr int kBinaryThinned = 2;  // GenBinImage kinds 0 and 1 binarise, 2 also thins

FeatureSet FeaturesOf(const Template& bytes) {
  FeatureSet features;
  DecodeTemplate(bytes, &features);
  return features;
}

}  // namespace

// Commands count buffers from 1, so 0 is not valid.
bool ValidBuffer(int buffer) {
  return buffer >= 1 && buffer <= kFeatureBuffers;
}

// Buffer 1 is element 0. The number is not checked here: 0 would index far outside the array, so
// callers must pass one that ValidBuffer accepts.
Template& BufferOf(State& state, int buffer) {
  return state.buffers[static_cast<size_t>(buffer - 1)];
}

uint8_t CaptureImage(State& state) {
  // The counter goes up on every capture, with or without a finger, so the same starting state and
  // commands give the same seeds again while each capture in a run mixes in a new number.
  const uint64_t captureSeed = MixSeed(state.seed, static_cast<uint64_t>(++state.captures));
  if (state.finger <= 0) {
    // The image is overwritten even without a finger, and marked invalid so that GenerateFeatures
    // and OnGenBinImage refuse it.
    CaptureEmptySensor(captureSeed, state.image.data());
    state.imageValid = false;
    return code::kNoFinger;
  }
  CaptureFinger(state.finger, PlacementFromSeed(captureSeed), state.image.data());
  state.imageValid = true;
  return code::kOk;
}

// Checks the buffer number first, then the image. The buffer is written only after a successful
// extraction, so a failure leaves its earlier template.
uint8_t GenerateFeatures(State& state, int buffer) {
  if (!ValidBuffer(buffer)) return code::kBadPacket;
  if (!state.imageValid) return code::kInvalidImage;
  FeatureSet features;
  const ExtractResult result = ExtractFeatures(state.image.data(), &features);
  if (result == ExtractResult::kTooLittlePrint) return code::kTooLittlePrint;
  if (result == ExtractResult::kTooFewMinutiae) return code::kTooFewFeatures;
  EncodeTemplate(features, &BufferOf(state, buffer));
  return code::kOk;
}

void OnGetImage(State& state, const Command&, Reply* reply) {
  Ack(reply, CaptureImage(state));
}

void OnGenChar(State& state, const Command& command, Reply* reply) {
  Ack(reply, GenerateFeatures(state, command.Byte(0)));
}

void OnGenBinImage(State& state, const Command& command, Reply* reply) {
  const int kind = command.Byte(0);
  if (kind > kBinaryThinned) {
    Ack(reply, code::kBadPacket);
    return;
  }
  if (!state.imageValid) {
    Ack(reply, code::kInvalidImage);
    return;
  }
  // Works on the stored image itself, which stays valid, so a later GenerateFeatures reads the
  // binarised picture until the next capture.
  BinariseImage(state.image.data(), kind == kBinaryThinned);
  Ack(reply, code::kOk);
}

void OnMatch(State& state, const Command&, Reply* reply) {
  const int score = MatchScore(FeaturesOf(BufferOf(state, 1)), FeaturesOf(BufferOf(state, 2)));
  // A score equal to the threshold counts as a match. The score is sent in both cases.
  state.matched = score >= MatchThreshold(state.securityLevel);
  Bytes data;
  Put16(&data, score);
  Ack(reply, state.matched ? code::kOk : code::kNoMatch, data);
}

// Joins buffers 1 and 2 under the same threshold that OnMatch uses. On failure both keep their
// templates; on success both hold the merged one, so callers may store from buffer 1.
uint8_t MergeBuffers(State& state) {
  FeatureSet merged;
  if (!MergeFeatures(FeaturesOf(BufferOf(state, 1)), FeaturesOf(BufferOf(state, 2)),
                     MatchThreshold(state.securityLevel), &merged)) {
    return code::kMergeFailed;
  }
  EncodeTemplate(merged, &BufferOf(state, 1));
  BufferOf(state, 2) = BufferOf(state, 1);
  return code::kOk;
}

void OnRegModule(State& state, const Command&, Reply* reply) {
  Ack(reply, MergeBuffers(state));
}

}  // namespace morvex::sim
