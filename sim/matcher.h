// Templates and their comparison. A template (also a feature file in a buffer) is 512 bytes:
//   0-1  "MT"   2  format 1   3  minutia count n (at most 80)   4-7  zero
//   8..  n records of 6 bytes: x (16, signed), y (16, signed), direction, type (1 ending, 2 fork)
//   510-511  16-bit sum of bytes 0-509
// Multi-byte fields most significant byte first. Bytes that do not decode carry no features
// and match nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "feature_extraction.h"

namespace morvex::sim {

constexpr size_t kTemplateBytes = 512;
using Template = std::array<uint8_t, kTemplateBytes>;

void EncodeTemplate(const FeatureSet& features, Template* out);
// False (and no minutiae) for bytes that are not a template of this format.
bool DecodeTemplate(const Template& bytes, FeatureSet* features);

// 0 (nothing in common) and up; two captures of one finger score far above two fingers.
int MatchScore(const FeatureSet& probe, const FeatureSet& reference);

// The lowest score that counts as the same finger at security level 1 (lenient) to 5 (strict).
int MatchThreshold(int securityLevel);

// Both captures' minutiae in the first one's frame, the second's aligned onto it; the merged
// set is what enrolment stores. False when the two do not line up (different fingers) under
// `threshold`.
bool MergeFeatures(const FeatureSet& first, const FeatureSet& second, int threshold,
                   FeatureSet* merged);

}  // namespace morvex::sim
