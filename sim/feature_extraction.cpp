#include "feature_extraction.h"

#include <algorithm>
#include <cmath>

#include "fingerprint_image.h"

namespace morvex::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWidth = kImageWidth;
constexpr int kHeight = kImageHeight;
constexpr int kBlock = 8;
constexpr int kBlocksX = kWidth / kBlock;
constexpr int kBlocksY = kHeight / kBlock;
constexpr double kMinBlockDeviation = 18;  // grey levels; sensor noise alone is about 6
constexpr int kMinPrintBlocks = kBlocksX * kBlocksY / 4;
constexpr int kMeanRadius = 8;  // about one ridge period either side
constexpr int kDirectionRadius = 7;
constexpr int kMinSpacing = 8;        // closer pairs are breaks and spurs, not features
constexpr int kInteriorErosions = 2;  // ridges "end" at the print's edge; skip that rim
constexpr size_t kMinMinutiae = 10;
constexpr size_t kMaxMinutiae = 80;  // what a 512-byte template holds

using Plane = std::vector<uint8_t>;

size_t At(int x, int y) {
  return static_cast<size_t>(y) * kWidth + static_cast<size_t>(x);
}

// Blocks whose grey levels vary like ridges do.
std::vector<bool> PrintBlocks(const uint8_t* image) {
  std::vector<bool> print(kBlocksX * kBlocksY);
  for (int by = 0; by < kBlocksY; ++by) {
    for (int bx = 0; bx < kBlocksX; ++bx) {
      double sum = 0, squares = 0;
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
        for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
          sum += image[At(x, y)];
          squares += image[At(x, y)] * image[At(x, y)];
        }
      }
      const double n = kBlock * kBlock, mean = sum / n;
      print[by * kBlocksX + bx] =
          std::sqrt(std::max(0.0, squares / n - mean * mean)) > kMinBlockDeviation;
    }
  }
  return print;
}

std::vector<bool> Erode(const std::vector<bool>& blocks) {
  std::vector<bool> inner(blocks.size());
  for (int by = 0; by < kBlocksY; ++by) {
    for (int bx = 0; bx < kBlocksX; ++bx) {
      bool all = true;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = bx + dx, y = by + dy;
          if (x < 0 || y < 0 || x >= kBlocksX || y >= kBlocksY || !blocks[y * kBlocksX + x])
            all = false;
        }
      }
      inner[by * kBlocksX + bx] = all;
    }
  }
  return inner;
}

bool InBlocks(const std::vector<bool>& blocks, int x, int y) {
  return blocks[(y / kBlock) * kBlocksX + x / kBlock];
}

Plane Smooth(const uint8_t* image) {
  Plane out(kImageBytes);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      int sum = 0, n = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int sx = x + dx, sy = y + dy;
          if (sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight) continue;
          sum += image[At(sx, sy)];
          ++n;
        }
      }
      out[At(x, y)] = static_cast<uint8_t>(sum / n);
    }
  }
  return out;
}

// 1 where a ridge (darker than its surroundings) lies inside the print area.
Plane Ridges(const Plane& smooth, const std::vector<bool>& print) {
  std::vector<uint32_t> integral(static_cast<size_t>(kWidth + 1) * (kHeight + 1));
  auto I = [&](int x, int y) -> uint32_t& {
    return integral[static_cast<size_t>(y) * (kWidth + 1) + static_cast<size_t>(x)];
  };
  for (int y = 0; y < kHeight; ++y) {
    uint32_t row = 0;
    for (int x = 0; x < kWidth; ++x) {
      row += smooth[At(x, y)];
      I(x + 1, y + 1) = I(x + 1, y) + row;
    }
  }
  Plane ridges(kImageBytes);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (!InBlocks(print, x, y)) continue;
      const int x0 = std::max(0, x - kMeanRadius), x1 = std::min(kWidth, x + kMeanRadius + 1);
      const int y0 = std::max(0, y - kMeanRadius), y1 = std::min(kHeight, y + kMeanRadius + 1);
      const uint32_t sum = I(x1, y1) - I(x0, y1) - I(x1, y0) + I(x0, y0);
      const uint32_t count = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
      ridges[At(x, y)] = smooth[At(x, y)] * count < sum ? 1 : 0;
    }
  }
  return ridges;
}

// The 8 neighbours clockwise from north; outside the image counts as background.
void Neighbours(const Plane& plane, int x, int y, int n[8]) {
  static const int kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
  static const int kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
  for (int i = 0; i < 8; ++i) {
    const int sx = x + kDx[i], sy = y + kDy[i];
    n[i] = sx < 0 || sy < 0 || sx >= kWidth || sy >= kHeight ? 0 : plane[At(sx, sy)];
  }
}

// Zhang-Suen thinning: peel ridge pixels off alternately from two sides until lines are one
// pixel wide.
void Thin(Plane* plane) {
  std::vector<size_t> peel;
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      peel.clear();
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
          if ((*plane)[At(x, y)] == 0) continue;
          int n[8];
          Neighbours(*plane, x, y, n);
          int count = 0, rises = 0;
          for (int i = 0; i < 8; ++i) {
            count += n[i];
            rises += n[i] == 0 && n[(i + 1) % 8] == 1;
          }
          if (count < 2 || count > 6 || rises != 1) continue;
          // n[0] north, n[2] east, n[4] south, n[6] west.
          const bool first = pass == 0 ? n[0] * n[2] * n[4] == 0 && n[2] * n[4] * n[6] == 0
                                       : n[0] * n[2] * n[6] == 0 && n[0] * n[4] * n[6] == 0;
          if (first) peel.push_back(At(x, y));
        }
      }
      for (size_t i : peel)
        (*plane)[i] = 0;
      changed = changed || !peel.empty();
    }
  }
}

int CrossingNumber(const Plane& skeleton, int x, int y) {
  int n[8];
  Neighbours(skeleton, x, y, n);
  int changes = 0;
  for (int i = 0; i < 8; ++i)
    changes += n[i] != n[(i + 1) % 8];
  return changes / 2;
}

// Ridge direction from the grey-level gradients around (x, y), as a byte over half a turn.
uint8_t RidgeDirection(const Plane& smooth, int x, int y) {
  double gxx = 0, gyy = 0, gxy = 0;
  for (int sy = std::max(1, y - kDirectionRadius);
       sy <= std::min(kHeight - 2, y + kDirectionRadius); ++sy) {
    for (int sx = std::max(1, x - kDirectionRadius);
         sx <= std::min(kWidth - 2, x + kDirectionRadius); ++sx) {
      const double gx = smooth[At(sx + 1, sy)] - smooth[At(sx - 1, sy)];
      const double gy = smooth[At(sx, sy + 1)] - smooth[At(sx, sy - 1)];
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  double ridge = 0.5 * std::atan2(2 * gxy, gxx - gyy) + kPi / 2;  // across the gradient
  ridge = std::fmod(ridge + 2 * kPi, kPi);
  return static_cast<uint8_t>(static_cast<int>(std::lround(ridge / kPi * 256)) & 0xFF);
}

void DropCrowded(std::vector<Minutia>* found) {
  std::vector<bool> crowded(found->size());
  for (size_t i = 0; i < found->size(); ++i) {
    for (size_t j = i + 1; j < found->size(); ++j) {
      const int dx = (*found)[i].x - (*found)[j].x, dy = (*found)[i].y - (*found)[j].y;
      if (dx * dx + dy * dy < kMinSpacing * kMinSpacing) crowded[i] = crowded[j] = true;
    }
  }
  std::vector<Minutia> kept;
  for (size_t i = 0; i < found->size(); ++i) {
    if (!crowded[i]) kept.push_back((*found)[i]);
  }
  found->swap(kept);
}

// The template has room for so many; keep those nearest the middle of the print.
void KeepCentral(std::vector<Minutia>* found) {
  if (found->size() <= kMaxMinutiae) return;
  double cx = 0, cy = 0;
  for (const Minutia& m : *found) {
    cx += m.x;
    cy += m.y;
  }
  cx /= static_cast<double>(found->size());
  cy /= static_cast<double>(found->size());
  std::stable_sort(found->begin(), found->end(), [&](const Minutia& a, const Minutia& b) {
    return std::hypot(a.x - cx, a.y - cy) < std::hypot(b.x - cx, b.y - cy);
  });
  found->resize(kMaxMinutiae);
}

int CountBlocks(const std::vector<bool>& blocks) {
  return static_cast<int>(std::count(blocks.begin(), blocks.end(), true));
}

}  // namespace

ExtractResult ExtractFeatures(const uint8_t* image, FeatureSet* features) {
  features->minutiae.clear();
  const std::vector<bool> print = PrintBlocks(image);
  if (CountBlocks(print) < kMinPrintBlocks) return ExtractResult::kTooLittlePrint;
  std::vector<bool> interior = print;
  for (int i = 0; i < kInteriorErosions; ++i)
    interior = Erode(interior);
  const Plane smooth = Smooth(image);
  Plane skeleton = Ridges(smooth, print);
  Thin(&skeleton);
  std::vector<Minutia> found;
  for (int y = 1; y < kHeight - 1; ++y) {
    for (int x = 1; x < kWidth - 1; ++x) {
      if (skeleton[At(x, y)] == 0 || !InBlocks(interior, x, y)) continue;
      const int crossings = CrossingNumber(skeleton, x, y);
      if (crossings != 1 && crossings != 3) continue;
      Minutia m;
      m.x = x;
      m.y = y;
      m.type = crossings == 1 ? MinutiaType::kEnding : MinutiaType::kFork;
      m.direction = RidgeDirection(smooth, x, y);
      found.push_back(m);
    }
  }
  DropCrowded(&found);
  KeepCentral(&found);
  features->minutiae = found;
  return found.size() < kMinMinutiae ? ExtractResult::kTooFewMinutiae : ExtractResult::kOk;
}

void BinariseImage(uint8_t* image, bool thin) {
  const std::vector<bool> print = PrintBlocks(image);
  const Plane smooth = Smooth(image);
  Plane ridges = Ridges(smooth, print);
  if (thin) Thin(&ridges);
  for (size_t i = 0; i < kImageBytes; ++i)
    image[i] = ridges[i] != 0 ? 0x00 : 0xFF;
}

}  // namespace morvex::sim
