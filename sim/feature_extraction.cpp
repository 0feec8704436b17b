/*
 * Finds minutiae in a grey image, or replaces the image with a black and white picture of its
 * ridges. Both entry points first mark the blocks that hold print, then smooth the image and
 * compare each pixel with its local mean. Extraction goes on to thin the ridges, classify line
 * pixels by their crossing number, and filter the result by spacing and by distance from the
 * centre. Ridge planes are indexed with Framed and grey planes with At; the two layouts differ, so
 * an index from one must not be used on the other.
 */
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
// InBlocks divides pixel coordinates by kBlock, so width and height must be multiples of 8;
// otherwise the last pixels of a row would fall into a block that does not exist.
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

// Binary planes carry a one-pixel frame of zeros, so every pixel has eight neighbours.
constexpr int kStride = kWidth + 2;
constexpr size_t kFramedBytes = static_cast<size_t>(kStride) * (kHeight + 2);
// Neighbour offsets clockwise from north.
constexpr std::ptrdiff_t kAround[8] = {-kStride, -kStride + 1, 1,  kStride + 1,
                                       kStride,  kStride - 1,  -1, -kStride - 1};

// Accepts x from -1 to kWidth and y from -1 to kHeight; (-1, -1) is index 0.
size_t Framed(int x, int y) {
  return static_cast<size_t>(y + 1) * kStride + static_cast<size_t>(x + 1);
}

// Blocks whose grey levels vary like ridges do.
std::vector<bool> PrintBlocks(const uint8_t* image) {
  std::vector<bool> print(kBlocksX * kBlocksY);
  for (int by = 0; by < kBlocksY; ++by) {
    for (int bx = 0; bx < kBlocksX; ++bx) {
      double sum = 0, squares = 0;
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y) {
        const uint8_t* row = image + At(bx * kBlock, y);
        for (int x = 0; x < kBlock; ++x) {
          sum += row[x];
          squares += row[x] * row[x];
        }
      }
      const double n = kBlock * kBlock, mean = sum / n;
      // The deviation is the root of the mean square less the squared mean. Rounding can push that
      // difference just below zero on a flat block, hence the max before the root. A block half at
      // 100 and half at 140 has deviation 20 and counts as print; half at 110 and half at 130
      // gives 10 and does not.
      print[by * kBlocksX + bx] =
          std::sqrt(std::max(0.0, squares / n - mean * mean)) > kMinBlockDeviation;
    }
  }
  return print;
}

// A block survives only if it and its eight neighbours are all print; blocks at the image border
// never do. The result goes to a new vector, because clearing blocks in place would spread the
// erosion across the whole print in one call.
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

// 3x3 mean, the image's edge repeated outwards.
Plane Smooth(const uint8_t* image) {
  // The border is copied out once so that the summing loop below needs no range checks.
  std::vector<uint16_t> framed(kFramedBytes);
  for (int y = -1; y <= kHeight; ++y) {
    const int sy = std::clamp(y, 0, kHeight - 1);
    for (int x = -1; x <= kWidth; ++x)
      framed[Framed(x, y)] = image[At(std::clamp(x, 0, kWidth - 1), sy)];
  }
  Plane out(kImageBytes);
  for (int y = 0; y < kHeight; ++y) {
    const uint16_t* p = framed.data() + Framed(0, y);
    uint8_t* row = out.data() + At(0, y);
    for (int x = 0; x < kWidth; ++x, ++p) {
      const int sum = p[-kStride - 1] + p[-kStride] + p[-kStride + 1] + p[-1] + p[0] + p[1] +
                      p[kStride - 1] + p[kStride] + p[kStride + 1];
      row[x] = static_cast<uint8_t>(sum / 9);
    }
  }
  return out;
}

// A framed plane with 1 where a ridge (darker than its surroundings) lies in the print area.
Plane Ridges(const Plane& smooth, const std::vector<bool>& print) {
  constexpr size_t kIntegralStride = kWidth + 1;
  // Entry (x, y) holds the sum of all pixels above and to the left of it. The extra first row and
  // column stay zero, so windows touching the top or left edge need no special case.
  std::vector<uint32_t> integral(kIntegralStride * (kHeight + 1));
  for (int y = 0; y < kHeight; ++y) {
    uint32_t row = 0;
    const uint8_t* in = smooth.data() + At(0, y);
    uint32_t* above = integral.data() + static_cast<size_t>(y) * kIntegralStride + 1;
    uint32_t* here = above + kIntegralStride;
    for (int x = 0; x < kWidth; ++x) {
      row += in[x];
      here[x] = above[x] + row;
    }
  }
  Plane ridges(kFramedBytes);
  for (int y = 0; y < kHeight; ++y) {
    const int y0 = std::max(0, y - kMeanRadius), y1 = std::min(kHeight, y + kMeanRadius + 1);
    const uint32_t* top = integral.data() + static_cast<size_t>(y0) * kIntegralStride;
    const uint32_t* bottom = integral.data() + static_cast<size_t>(y1) * kIntegralStride;
    for (int x = 0; x < kWidth; ++x) {
      if (!InBlocks(print, x, y)) continue;
      const int x0 = std::max(0, x - kMeanRadius), x1 = std::min(kWidth, x + kMeanRadius + 1);
      // Four lookups give the window's sum whatever its size. The unsigned subtraction may wrap on
      // the way, but the final value is right.
      const uint32_t sum = bottom[x1] - bottom[x0] - top[x1] + top[x0];
      const uint32_t count = static_cast<uint32_t>((x1 - x0) * (y1 - y0));
      // Comparing value times count with the sum tests against the mean without a division. With a
      // full window of 289 pixels summing to 28900, a pixel of 99 gives 28611 and is ridge, while
      // 100 gives 28900 and is not. The strict comparison leaves flat areas without ridges.
      ridges[Framed(x, y)] = smooth[At(x, y)] * count < sum ? 1 : 0;
    }
  }
  return ridges;
}

// Zhang-Suen thinning: peel ridge pixels off alternately from two sides until lines are one
// pixel wide. Only pixels still set are looked at again.
void Thin(Plane* plane) {
  uint8_t* p = plane->data();
  std::vector<size_t> alive, peel;
  for (size_t i = 0; i < kFramedBytes; ++i) {
    if (p[i] != 0) alive.push_back(i);
  }
  for (bool changed = true; changed;) {
    changed = false;
    // Pass 0 takes pixels open to the east or south and north-west corners; pass 1 takes the
    // opposite sides. Peeling all sides at once would erase a line two pixels wide.
    for (int pass = 0; pass < 2; ++pass) {
      // Pixels are collected first and cleared after the scan, so every decision in a pass sees
      // the same plane and does not depend on scan order.
      peel.clear();
      for (size_t i : alive) {
        int n[8];
        int count = 0;
        for (int k = 0; k < 8; ++k) {
          n[k] = p[static_cast<std::ptrdiff_t>(i) + kAround[k]];
          count += n[k];
        }
        // With fewer than two neighbours the pixel is a line's end or a lone dot, and peeling it
        // would shorten the line. With more than six it lies inside the ridge.
        if (count < 2 || count > 6) continue;
        int rises = 0;
        for (int k = 0; k < 8; ++k)
          rises += n[k] == 0 && n[(k + 1) % 8] == 1;
        // Exactly one step from clear to set around the ring means the neighbours form a single
        // run, so removing the pixel cannot split the line.
        if (rises != 1) continue;
        // n[0] north, n[2] east, n[4] south, n[6] west.
        const bool peelable = pass == 0 ? n[0] * n[2] * n[4] == 0 && n[2] * n[4] * n[6] == 0
                                        : n[0] * n[2] * n[6] == 0 && n[0] * n[4] * n[6] == 0;
        if (peelable) peel.push_back(i);
      }
      for (size_t i : peel)
        p[i] = 0;
      if (!peel.empty()) {
        changed = true;
        alive.erase(std::remove_if(alive.begin(), alive.end(), [&](size_t i) { return p[i] == 0; }),
                    alive.end());
      }
    }
  }
}

// Counts the separate lines leaving a pixel: each run of set neighbours causes two changes around
// the ring. A single neighbour to the north gives 2 changes and so 1, an ending; north, south-east
// and south-west give 6 changes and so 3, a fork. A pixel in mid-line gives 2.
int CrossingNumber(const Plane& skeleton, int x, int y) {
  const uint8_t* p = skeleton.data() + Framed(x, y);
  int changes = 0;
  for (int k = 0; k < 8; ++k)
    changes += p[kAround[k]] != p[kAround[(k + 1) % 8]];
  return changes / 2;
}

// Ridge direction from the grey-level gradients around (x, y), as a byte over half a turn.
uint8_t RidgeDirection(const Plane& smooth, int x, int y) {
  // The two flanks of a ridge have opposite gradients, which would cancel in a plain sum. Products
  // of gradients have the same sign on both flanks, so they add up.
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
  // The atan2 yields twice the gradient's angle, hence the half. Upright ridges have gradients
  // along x only, so the angle is 0, the ridge lies at a quarter turn and the byte is 128.
  double ridge = 0.5 * std::atan2(2 * gxy, gxx - gyy) + kPi / 2;  // across the gradient
  ridge = std::fmod(ridge + 2 * kPi, kPi);
  // An angle just under half a turn rounds to 256, which the mask wraps to 0, the same direction.
  return static_cast<uint8_t>(static_cast<int>(std::lround(ridge / kPi * 256)) & 0xFF);
}

// Both members of a close pair go, and marking before removal means a chain of close points goes
// entirely. An offset of (5, 6) gives 61, below 64, and is dropped; (8, 0) gives 64 and stays.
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
  // The stable sort keeps points at equal distance in scan order, so the cut at 80 is repeatable.
  // The survivors end up ordered by distance, not by position.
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
  // This return leaves the list empty, whereas kTooFewMinutiae comes with whatever was found.
  if (CountBlocks(print) < kMinPrintBlocks) return ExtractResult::kTooLittlePrint;
  std::vector<bool> interior = print;
  for (int i = 0; i < kInteriorErosions; ++i)
    interior = Erode(interior);
  const Plane smooth = Smooth(image);
  // Ridges are drawn over the whole print, not just the interior; cutting them at the interior's
  // rim would create false endings there. The interior only decides which line pixels are
  // examined.
  Plane skeleton = Ridges(smooth, print);
  Thin(&skeleton);
  std::vector<Minutia> found;
  for (int y = 1; y < kHeight - 1; ++y) {
    for (int x = 1; x < kWidth - 1; ++x) {
      if (skeleton[Framed(x, y)] == 0 || !InBlocks(interior, x, y)) continue;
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
  // Crowded points go first, so that breaks and spurs neither shift the centre KeepCentral
  // computes nor take up places among the 80.
  DropCrowded(&found);
  KeepCentral(&found);
  features->minutiae = found;
  return found.size() < kMinMinutiae ? ExtractResult::kTooFewMinutiae : ExtractResult::kOk;
}

// The image is overwritten only at the end, since the steps before read it. Pixels outside the
// print blocks become 255, so an image without print turns wholly white.
void BinariseImage(uint8_t* image, bool thin) {
  const std::vector<bool> print = PrintBlocks(image);
  const Plane smooth = Smooth(image);
  Plane ridges = Ridges(smooth, print);
  if (thin) Thin(&ridges);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x)
      image[At(x, y)] = ridges[Framed(x, y)] != 0 ? 0x00 : 0xFF;
  }
}

}  // namespace morvex::sim
