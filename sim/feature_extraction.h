// Features of a fingerprint image: its minutiae (ridge endings and forks), found the way a
// sensor's firmware would: find the print area, binarise the ridges, thin them to lines one
// pixel wide and look at how many ridge lines meet at each line pixel.
#pragma once

#include <cstdint>
#include <vector>

namespace morvex::sim {

enum class MinutiaType : uint8_t { kEnding = 1, kFork = 2 };

struct Minutia {
  int x = 0;  // image pixels; may lie outside the image after merging two captures
  int y = 0;
  uint8_t direction = 0;  // ridge direction, 0..255 over half a turn (ridges have no sense)
  MinutiaType type = MinutiaType::kEnding;
};

struct FeatureSet {
  std::vector<Minutia> minutiae;
};

enum class ExtractResult {
  kOk,
  kTooLittlePrint,  // hardly any of the sensor is covered by ridges
  kTooFewMinutiae,  // a print, but not enough features to match on
};

// Extracts the minutiae of a kImageBytes image. `features` is filled even when the result
// is not kOk.
ExtractResult ExtractFeatures(const uint8_t* image, FeatureSet* features);

// Turns the image into its binarised ridges (0 ridge, 255 valley), thinned to lines one
// pixel wide when `thin` is set: what GenBinImage leaves in the image buffer.
void BinariseImage(uint8_t* image, bool thin);

}  // namespace morvex::sim
