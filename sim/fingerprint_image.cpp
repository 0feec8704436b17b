/*
 * Draws artificial fingerprints and takes captures of them. A finger number seeds a design, which
 * is rendered to a canvas by taking the cosine of a phase counted in ridges, and CanvasOf caches
 * the result. A capture then samples that canvas through a shift and rotation, scales its contrast
 * and adds noise. The finger number thus fixes the ridges, while the placement fixes how one
 * capture of them differs from the next.
 */
#include "fingerprint_image.h"

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "sim_random.h"

namespace morvex::sim {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;

// The finger is drawn once on a canvas larger than the sensor, so that a shifted or turned
// capture still finds ridges under every sensor pixel.
constexpr int kCanvasWidth = 320;
constexpr int kCanvasHeight = 352;
constexpr double kCanvasCentreX = kCanvasWidth / 2.0;
constexpr double kCanvasCentreY = kCanvasHeight / 2.0;
constexpr size_t kCachedFingers = 32;
constexpr uint64_t kFingerSalt = 0x5EED0F1A6E5ull;

enum class PatternKind { kArch, kLeftLoop, kRightLoop, kWhorl };

struct Dislocation {
  double x, y;
  double charge;  // +1 or -1: a ridge forks or ends here
};

// A slow ripple added to the phase to bend the ridges; amplitude is in ridge counts, wavelength in
// canvas pixels.
struct Wave {
  double amplitude, directionX, directionY, wavelength, phase;
};

// Every field is filled whatever the kind, but BasePhase reads only those its kind needs.
struct FingerDesign {
  PatternKind kind;
  double coreX, coreY;
  double period;
  double archHeight, archWidth;
  double loopDirX, loopDirY;
  double whorlScaleX, whorlScaleY, whorlTwist;
  double ellipseX, ellipseY, ellipseA, ellipseB;
  std::vector<Wave> waves;
  std::vector<Dislocation> minutiae;
};

FingerDesign DesignFinger(int finger) {
  // All values come from one generator in sequence, so adding, removing or reordering a draw
  // changes everything drawn after it, and with it the ridges of existing finger numbers.
  SimRandom random(MixSeed(kFingerSalt, static_cast<uint64_t>(finger)));
  FingerDesign d;
  d.kind = static_cast<PatternKind>(random.Below(4));
  d.coreX = kCanvasCentreX + random.Range(-15, 15);
  d.coreY = kCanvasCentreY + random.Range(-30, 5);
  d.period = random.Range(8.5, 10.0);
  d.archHeight = random.Range(25, 50);
  d.archWidth = random.Range(45, 75);
  // The tilt is in radians from straight down, as y grows downwards; the negative sign leans a
  // left loop's ray to the left. Sine and cosine make it a unit vector, which BasePhase relies on.
  const double tilt = random.Range(0.2, 0.5) * (d.kind == PatternKind::kLeftLoop ? -1 : 1);
  d.loopDirX = std::sin(tilt);
  d.loopDirY = std::cos(tilt);
  d.whorlScaleX = random.Range(0.85, 1.15);
  d.whorlScaleY = random.Range(0.85, 1.15);
  // The twist must be a whole number: atan2 jumps by a full turn left of the core, and only a
  // whole ridge count hides that jump in the cosine. Zero gives closed rings, plus or minus one a
  // spiral.
  d.whorlTwist = static_cast<double>(random.Below(3)) - 1;
  d.ellipseX = kCanvasCentreX + random.Range(-6, 6);
  d.ellipseY = kCanvasCentreY + random.Range(-6, 10);
  d.ellipseA = random.Range(118, 134);
  d.ellipseB = random.Range(148, 166);
  for (int i = 0; i < 3; ++i) {
    const double direction = random.Range(0, kTwoPi);
    d.waves.push_back({random.Range(0.2, 0.6), std::cos(direction), std::sin(direction),
                       random.Range(90, 200), random.Range(0, kTwoPi)});
  }
  const int wanted = 30 + static_cast<int>(random.Below(11));
  // Candidates too near the rim, the core or an earlier point are rejected, so the cap on attempts
  // ensures the loop ends, if need be with fewer points than wanted.
  for (int attempt = 0; attempt < 2000 && static_cast<int>(d.minutiae.size()) < wanted; ++attempt) {
    const double x = kCanvasCentreX + random.Range(-d.ellipseA, d.ellipseA);
    const double y = kCanvasCentreY + random.Range(-d.ellipseB, d.ellipseB);
    const double ex = (x - d.ellipseX) / d.ellipseA, ey = (y - d.ellipseY) / d.ellipseB;
    if (ex * ex + ey * ey > 0.8) continue;
    if (std::hypot(x - d.coreX, y - d.coreY) < 24) continue;
    bool crowded = false;
    for (const Dislocation& m : d.minutiae) {
      // Twenty pixels is well above the 8 below which ExtractFeatures discards close pairs.
      if (std::hypot(x - m.x, y - m.y) < 20) crowded = true;
    }
    if (crowded) continue;
    d.minutiae.push_back({x, y, random.Below(2) == 0 ? 1.0 : -1.0});
  }
  return d;
}

// Ridge phase in ridge counts: ridges run along its level lines.
double BasePhase(const FingerDesign& d, double x, double y) {
  const double dx = x - d.coreX, dy = y - d.coreY;
  switch (d.kind) {
    case PatternKind::kArch: {
      // The bell lifts the ridges by archHeight at the core's column and fades to the sides. With
      // height 30 and period 10 the phase there is 3 ridges ahead of the flat part.
      const double bell = std::exp(-dx * dx / (2 * d.archWidth * d.archWidth));
      return (dy + d.archHeight * bell) / d.period;
    }
    case PatternKind::kLeftLoop:
    case PatternKind::kRightLoop: {
      // Distance to a ray from the core: ridges turn round its end and run along its sides.
      const double along = dx * d.loopDirX + dy * d.loopDirY;
      // For a unit direction the cross product is the perpendicular distance to the ray. Both
      // branches agree where along is 0, so ridges continue unbroken from the curve into the
      // sides.
      const double distance =
          along <= 0 ? std::hypot(dx, dy) : std::fabs(dx * d.loopDirY - dy * d.loopDirX);
      return distance / d.period;
    }
    case PatternKind::kWhorl:
      return std::hypot(dx * d.whorlScaleX, dy * d.whorlScaleY) / d.period +
             d.whorlTwist * std::atan2(dy, dx) / kTwoPi;
  }
  return 0;
}

// Each minutia adds its angle around the point (times its charge) to the phase: one ridge
// more on one side of it than on the other. The angles add up as the argument of a product,
// which costs one atan2 per pixel instead of one per minutia.
double DislocationTurns(const FingerDesign& d, double x, double y) {
  double re = 1, im = 0;
  for (const Dislocation& m : d.minutiae) {
    // Each point is a complex factor whose angle joins the product's. A charge of -1 mirrors the
    // factor, so its angle is subtracted instead.
    const double dx = x - m.x, dy = m.charge * (y - m.y);
    const double nextRe = re * dx - im * dy;
    im = re * dy + im * dx;
    re = nextRe;
    const double size = std::fabs(re) + std::fabs(im);
    if (size > 1e100 || size < 1e-100) {  // keep the product in range; only its angle counts
      re /= size;
      im /= size;
    }
  }
  // The angle is known only up to whole turns, which is enough because a whole ridge count does
  // not alter the cosine in RenderCanvas.
  return std::atan2(im, re) / kTwoPi;
}

std::vector<uint8_t> RenderCanvas(const FingerDesign& d) {
  std::vector<uint8_t> canvas(static_cast<size_t>(kCanvasWidth) * kCanvasHeight);
  const double sharpness = std::tanh(2.0);
  for (int y = 0; y < kCanvasHeight; ++y) {
    for (int x = 0; x < kCanvasWidth; ++x) {
      const double ex = (x - d.ellipseX) / d.ellipseA, ey = (y - d.ellipseY) / d.ellipseB;
      // The print fades in over 6 pixels along the x axis, and over proportionally more along the
      // longer y axis.
      const double edge = (1 - std::sqrt(ex * ex + ey * ey)) * d.ellipseA / 6;
      const double mask = edge <= 0 ? 0 : edge >= 1 ? 1 : edge;
      double grey = kSensorBackground;
      if (mask > 0) {
        double phase = BasePhase(d, x, y);
        for (const Wave& w : d.waves) {
          phase +=
              w.amplitude *
              std::sin(kTwoPi * (x * w.directionX + y * w.directionY) / w.wavelength + w.phase);
        }
        phase += DislocationTurns(d, x, y);
        // The tanh flattens the cosine into broad dark and light bands, and dividing by tanh(2)
        // restores the full range of -1 to 1. Full print therefore runs from 40 on a ridge to 230
        // in a valley.
        const double ridge = std::tanh(2 * std::cos(kTwoPi * phase)) / sharpness;
        grey += mask * (135 + 95 * ridge - kSensorBackground);
      }
      canvas[static_cast<size_t>(y) * kCanvasWidth + static_cast<size_t>(x)] =
          static_cast<uint8_t>(grey + 0.5);
    }
  }
  return canvas;
}

// Drawing a finger costs far more than capturing it, and the drawing depends on the finger
// number alone; keep the last few.
const std::vector<uint8_t>& CanvasOf(int finger) {
  static std::mutex lock;
  static std::map<int, std::vector<uint8_t>> cache;
  std::lock_guard<std::mutex> guard(lock);
  auto found = cache.find(finger);
  if (found != cache.end()) return found->second;
  // A new finger arriving when 32 are held empties the whole map, and it does so before the
  // insertion, so the entry returned is not the one cleared.
  if (cache.size() >= kCachedFingers) cache.clear();
  return cache.emplace(finger, RenderCanvas(DesignFinger(finger))).first->second;
}

// Blends the four surrounding pixels; a quarter of the way from 40 to 80 gives 50. Floor is needed
// because a plain cast would turn -0.5 into 0 and let a point outside the canvas pass the check.
double Sample(const std::vector<uint8_t>& canvas, double x, double y) {
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= kCanvasWidth || y0 + 1 >= kCanvasHeight)
    return kSensorBackground;
  const double fx = x - x0, fy = y - y0;
  const uint8_t* row = canvas.data() + static_cast<size_t>(y0) * kCanvasWidth + x0;
  const double top = row[0] + fx * (row[1] - row[0]);
  const double bottom = row[kCanvasWidth] + fx * (row[kCanvasWidth + 1] - row[kCanvasWidth]);
  return top + fy * (bottom - top);
}

// The sum of two uniform draws, centred on zero, gives noise within 14 grey levels either way,
// small values being the likeliest. Its deviation is about 5.7.
uint8_t WithNoise(double grey, SimRandom& noise) {
  const double value = grey + (noise.Unit() + noise.Unit() - 1) * 14;
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value + 0.5);
}

}  // namespace

Placement PlacementFromSeed(uint64_t seed) {
  SimRandom random(seed);
  Placement p;
  p.shiftX = random.Range(-14, 14);
  p.shiftY = random.Range(-14, 14);
  p.rotation = random.Range(-8, 8) * kPi / 180;
  p.pressure = random.Range(0.8, 1.05);
  p.noiseSeed = random.Next();
  return p;
}

// Works backwards from each sensor pixel to a canvas point, so no pixel is left unfilled. The
// rotation is about the sensor's centre, which the shift then moves off the canvas centre.
void CaptureFinger(int finger, const Placement& placement, uint8_t* image) {
  const std::vector<uint8_t>& canvas = CanvasOf(finger);
  SimRandom noise(placement.noiseSeed);
  const double c = std::cos(placement.rotation), s = std::sin(placement.rotation);
  for (int v = 0; v < kImageHeight; ++v) {
    for (int u = 0; u < kImageWidth; ++u) {
      const double x = u - kImageWidth / 2.0, y = v - kImageHeight / 2.0;
      const double grey = Sample(canvas, kCanvasCentreX + c * x - s * y + placement.shiftX,
                                 kCanvasCentreY + s * x + c * y + placement.shiftY);
      // Pressure scales the contrast against the background: at 0.8 a ridge 100 levels darker
      // becomes 80 darker. Above 1 it deepens ridges, and WithNoise clamps the result.
      const double pressed = kSensorBackground + (grey - kSensorBackground) * placement.pressure;
      image[static_cast<size_t>(v) * kImageWidth + static_cast<size_t>(u)] =
          WithNoise(pressed, noise);
    }
  }
}

// The noise matches that of a real capture and stays far below the deviation of 18 PrintBlocks
// asks for, so extraction reports too little print.
void CaptureEmptySensor(uint64_t noiseSeed, uint8_t* image) {
  SimRandom noise(noiseSeed);
  for (size_t i = 0; i < kImageBytes; ++i)
    image[i] = WithNoise(kSensorBackground, noise);
}

}  // namespace morvex::sim
