/*
 * Turns minutia sets into fixed-size templates and back, and scores how well two sets overlap.
 * Scoring and merging share one path: BestAlignment gathers votes for a turn and shift, CountPairs
 * tests the strongest candidates, and ScoreOf relates the pairs found to the sizes of both sets.
 * MergeFeatures needs the alignment itself to carry points across, while MatchScore keeps only the
 * pair count. Nothing is held between calls; results go out through return values and pointers.
 */
#include "matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "fingerprint_image.h"

namespace morvex::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint8_t kMagic0 = 'M';
constexpr uint8_t kMagic1 = 'T';
constexpr uint8_t kFormat = 1;
constexpr size_t kRecordsOffset = 8;
constexpr size_t kRecordBytes = 6;
// 80 records of 6 bytes from offset 8 end at byte 488, so a full template stays below the sum at
// 510.
constexpr size_t kMaxRecords = 80;
constexpr size_t kSumOffset = kTemplateBytes - 2;

// Alignment search: rotations up to about 24 degrees, binned votes of every minutia pair.
constexpr int kMaxTurn = 34;  // direction units (256 per half turn)
constexpr int kTurnBin = 6;
constexpr int kShiftBin = 8;  // pixels
// Votes for one true alignment can straddle a bin border and split, so several bins are tried
// rather than just the fullest.
constexpr int kCandidateBins = 6;
constexpr int64_t kBinRadix = 1 << 16;
// A pair counts as the same minutia when this close after alignment.
constexpr int kPairDistance = 9;
constexpr int kPairTurn = 22;
constexpr int kMinPairs = 4;
constexpr int kScoreScale = 1000;
constexpr int kThresholds[5] = {50, 80, 110, 150, 200};
constexpr double kCentreX = kImageWidth / 2.0;
constexpr double kCentreY = kImageHeight / 2.0;

// Going through unsigned keeps the shift well defined for negative values: -3 is stored as FF FD,
// and Get16Signed returns -3. Only the low 16 bits survive.
void Put16(uint8_t* at, int value) {
  at[0] = static_cast<uint8_t>(static_cast<unsigned>(value) >> 8);
  at[1] = static_cast<uint8_t>(value);
}

int Get16Signed(const uint8_t* at) {
  return static_cast<int16_t>(static_cast<uint16_t>(at[0] << 8 | at[1]));
}

// 510 bytes can add up to 130050, so the total is cut to the 16 bits that are stored.
unsigned SumOf(const Template& bytes) {
  unsigned sum = 0;
  for (size_t i = 0; i < kSumOffset; ++i)
    sum += bytes[i];
  return sum & 0xFFFFu;
}

// Shortest signed turn, from -128 to 127, across the wrap of the direction byte: from 250 to 4 the
// byte difference is 10, not -246.
int TurnBetween(uint8_t from, uint8_t to) {
  return static_cast<int8_t>(static_cast<uint8_t>(to - from));
}

double TurnRadians(double units) {
  return units * kPi / 256;
}

// Maps a point of the probe into the reference: turn about the image centre, then shift.
struct Alignment {
  double turn = 0;  // direction units
  double shiftX = 0, shiftY = 0;
};

void Apply(const Alignment& a, double x, double y, double* outX, double* outY) {
  const double c = std::cos(TurnRadians(a.turn)), s = std::sin(TurnRadians(a.turn));
  const double dx = x - kCentreX, dy = y - kCentreY;
  *outX = kCentreX + c * dx - s * dy + a.shiftX;
  *outY = kCentreY + s * dx + c * dy + a.shiftY;
}

// One-to-one pairs of probe and reference minutiae under `a`; `paired[j]` marks references.
int CountPairs(const FeatureSet& probe, const FeatureSet& reference, const Alignment& a,
               std::vector<bool>* paired) {
  // Resetting here lets callers reuse one vector across candidates.
  paired->assign(reference.minutiae.size(), false);
  int pairs = 0;
  for (const Minutia& p : probe.minutiae) {
    double x = 0, y = 0;
    Apply(a, p.x, p.y, &x, &y);
    // The cast wraps the turned direction as the stored ones wrap: 250 turned by 10 becomes 4.
    const uint8_t direction = static_cast<uint8_t>(p.direction + std::lround(a.turn));
    int best = -1;
    // Starting at the limit makes a distance of exactly 9 count. The choice is greedy: each probe
    // minutia takes the nearest reference still free, so the order of the probe can affect the
    // pairing.
    double bestDistance = kPairDistance;
    for (size_t j = 0; j < reference.minutiae.size(); ++j) {
      const Minutia& r = reference.minutiae[j];
      if ((*paired)[j] || r.type != p.type) continue;
      if (std::abs(TurnBetween(direction, r.direction)) > kPairTurn) continue;
      const double distance = std::hypot(r.x - x, r.y - y);
      if (distance <= bestDistance) {
        bestDistance = distance;
        best = static_cast<int>(j);
      }
    }
    if (best >= 0) {
      (*paired)[static_cast<size_t>(best)] = true;
      ++pairs;
    }
  }
  return pairs;
}

// Every pair of minutiae proposes a turn and a shift; the busiest bins are tried in full.
Alignment BestAlignment(const FeatureSet& probe, const FeatureSet& reference, int* pairsOut) {
  struct Vote {
    int64_t bin;
    double turn, shiftX, shiftY;
  };
  // Holds sums while votes are gathered; they become means only when the bin is tried.
  struct Bin {
    int votes = 0;
    double turn = 0, shiftX = 0, shiftY = 0;
  };
  std::vector<Vote> votes;
  for (const Minutia& p : probe.minutiae) {
    for (const Minutia& r : reference.minutiae) {
      const int turn = TurnBetween(p.direction, r.direction);
      // Dropping large turns also keeps the values averaged later far from the wrap at 128, where
      // a plain mean would mislead.
      if (std::abs(turn) > kMaxTurn) continue;
      Alignment a;
      a.turn = turn;
      double x = 0, y = 0;
      Apply(a, p.x, p.y, &x, &y);
      // The shift still missing once the probe point has been turned by this pair's own angle.
      const double shiftX = r.x - x, shiftY = r.y - y;
      // The three bin indices as digits of one number (each well inside 16 bits).
      const int64_t bin =
          static_cast<int64_t>(std::floor(turn / double(kTurnBin))) * kBinRadix * kBinRadix +
          static_cast<int64_t>(std::floor(shiftX / kShiftBin)) * kBinRadix +
          static_cast<int64_t>(std::floor(shiftY / kShiftBin));
      votes.push_back({bin, double(turn), shiftX, shiftY});
    }
  }
  // Sorting puts equal bins side by side, so one pass can collapse each run into a single entry.
  std::sort(votes.begin(), votes.end(), [](const Vote& a, const Vote& b) { return a.bin < b.bin; });
  std::vector<Bin> ranked;
  for (size_t i = 0; i < votes.size(); ++i) {
    if (i == 0 || votes[i].bin != votes[i - 1].bin) ranked.emplace_back();
    Bin& bin = ranked.back();
    ++bin.votes;
    bin.turn += votes[i].turn;
    bin.shiftX += votes[i].shiftX;
    bin.shiftY += votes[i].shiftY;
  }
  // With an empty set there are no bins, nothing is tried, and the result is no turn, no shift and
  // 0 pairs.
  const size_t tried = std::min<size_t>(kCandidateBins, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(tried),
                    ranked.end(), [](const Bin& a, const Bin& b) { return a.votes > b.votes; });
  Alignment best;
  int bestPairs = 0;
  std::vector<bool> paired;
  for (size_t i = 0; i < tried; ++i) {
    Alignment a;
    // The mean of the votes is finer than the bin width, and every bin has at least one vote, so
    // the division is defined.
    a.turn = ranked[i].turn / ranked[i].votes;
    a.shiftX = ranked[i].shiftX / ranked[i].votes;
    a.shiftY = ranked[i].shiftY / ranked[i].votes;
    const int pairs = CountPairs(probe, reference, a, &paired);
    // On equal pair counts the earlier candidate, with at least as many votes, stays.
    if (pairs > bestPairs) {
      bestPairs = pairs;
      best = a;
    }
  }
  *pairsOut = bestPairs;
  return best;
}

// Squared pairs over the product of both counts: 10 pairs between sets of 30 and 40 give 1000 *
// 100 / 1200 = 83, enough for level 2 (80) but not level 3 (110). Fewer than 4 pairs score 0,
// which also covers empty sets.
int ScoreOf(int pairs, size_t probeCount, size_t referenceCount) {
  if (pairs < kMinPairs || probeCount == 0 || referenceCount == 0) return 0;
  const long score = static_cast<long>(kScoreScale) * pairs * pairs /
                     static_cast<long>(probeCount * referenceCount);
  return static_cast<int>(std::min<long>(score, 0xFFFF));
}

}  // namespace

void EncodeTemplate(const FeatureSet& features, Template* out) {
  // Clearing first gives unused records a fixed value, so equal features yield equal bytes and the
  // sum does not depend on old contents.
  out->fill(0);
  // Minutiae beyond the first 80 are silently dropped.
  const size_t count = std::min(features.minutiae.size(), kMaxRecords);
  (*out)[0] = kMagic0;
  (*out)[1] = kMagic1;
  (*out)[2] = kFormat;
  (*out)[3] = static_cast<uint8_t>(count);
  for (size_t i = 0; i < count; ++i) {
    const Minutia& m = features.minutiae[i];
    uint8_t* record = out->data() + kRecordsOffset + i * kRecordBytes;
    Put16(record, m.x);
    Put16(record + 2, m.y);
    record[4] = m.direction;
    record[5] = static_cast<uint8_t>(m.type);
  }
  // Must come last, as the sum covers the header and all records.
  Put16(out->data() + kSumOffset, static_cast<int>(SumOf(*out)));
}

bool DecodeTemplate(const Template& bytes, FeatureSet* features) {
  features->minutiae.clear();
  const unsigned sum = static_cast<unsigned>(bytes[kSumOffset] << 8 | bytes[kSumOffset + 1]);
  // The count is checked before the loop so that no record is read past the record area. A
  // zero-filled template already fails on its first byte.
  if (bytes[0] != kMagic0 || bytes[1] != kMagic1 || bytes[2] != kFormat || bytes[3] > kMaxRecords ||
      sum != SumOf(bytes)) {
    return false;
  }
  for (size_t i = 0; i < bytes[3]; ++i) {
    const uint8_t* record = bytes.data() + kRecordsOffset + i * kRecordBytes;
    Minutia m;
    m.x = Get16Signed(record);
    m.y = Get16Signed(record + 2);
    m.direction = record[4];
    // Any type byte other than the fork's is read as an ending.
    m.type = record[5] == static_cast<uint8_t>(MinutiaType::kFork) ? MinutiaType::kFork
                                                                   : MinutiaType::kEnding;
    features->minutiae.push_back(m);
  }
  return true;
}

int MatchScore(const FeatureSet& probe, const FeatureSet& reference) {
  int pairs = 0;
  BestAlignment(probe, reference, &pairs);
  return ScoreOf(pairs, probe.minutiae.size(), reference.minutiae.size());
}

int MatchThreshold(int securityLevel) {
  // Out-of-range levels take the nearest valid one: 0 gives 50 and 9 gives 200.
  const int level = std::clamp(securityLevel, 1, 5);
  return kThresholds[level - 1];
}

bool MergeFeatures(const FeatureSet& first, const FeatureSet& second, int threshold,
                   FeatureSet* merged) {
  int pairs = 0;
  // Align the second capture onto the first.
  const Alignment a = BestAlignment(second, first, &pairs);
  // Leaves `merged` untouched on failure.
  if (ScoreOf(pairs, second.minutiae.size(), first.minutiae.size()) < threshold) return false;
  std::vector<bool> paired;
  CountPairs(second, first, a, &paired);
  std::vector<bool> pairedSecond(second.minutiae.size());
  // Which of the second's minutiae found a partner: count again from their side.
  {
    // The inverse of `a`: the opposite turn, and the negated shift turned back by it. Applying the
    // turn to the centre minus the shift, then subtracting the centre, gives that; with no turn, a
    // shift of (5, -3) becomes (-5, 3).
    Alignment back;
    back.turn = -a.turn;
    double x = 0, y = 0;
    Alignment turnOnly;
    turnOnly.turn = -a.turn;
    Apply(turnOnly, kCentreX - a.shiftX, kCentreY - a.shiftY, &x, &y);
    back.shiftX = x - kCentreX;
    back.shiftY = y - kCentreY;
    CountPairs(first, second, back, &pairedSecond);
  }
  *merged = first;
  // The first capture's minutiae have priority; unpaired ones from the second fill the remaining
  // room up to 80, in their own order.
  for (size_t i = 0; i < second.minutiae.size() && merged->minutiae.size() < kMaxRecords; ++i) {
    if (pairedSecond[i]) continue;
    const Minutia& m = second.minutiae[i];
    double x = 0, y = 0;
    Apply(a, m.x, m.y, &x, &y);
    Minutia moved = m;
    // Moved points may fall outside the image or below zero, which the signed template fields can
    // hold.
    moved.x = static_cast<int>(std::lround(x));
    moved.y = static_cast<int>(std::lround(y));
    moved.direction = static_cast<uint8_t>(m.direction + std::lround(a.turn));
    merged->minutiae.push_back(moved);
  }
  return true;
}

}  // namespace morvex::sim
