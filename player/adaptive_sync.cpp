/*
 * Answers lateness in two stages: first a higher drop level, then, once that level is used up or
 * not allowed, a lower playback speed. Each update compares the newest lead with the ones kept
 * from earlier calls, so calls must come in time order. It returns true only when the speed
 * changed; a new level has to be read from the object. reset forgets the history and sets the
 * speed.
 */
#include "player/adaptive_sync.h"

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "core/nearly_equal.h"

namespace zel::player {

namespace {

// Lateness grows when this frame is later than the previous one by more than the tolerance.
int32_t countGrowth(int32_t count, double previousLead, double lead, double tolerance) {
  // A frame that is not clearly later takes one off the count, so a single bad frame fades.
  return previousLead - tolerance > lead ? count + 1 : std::max(count - 1, 0);
}

double finiteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

AdaptiveSyncSettings AdaptiveSyncSettings::fromGlobalConfig() {
  const GlobalConfig& c = globalConfig();
  AdaptiveSyncSettings s;
  s.speedEnabled = c.clockAdjustEnabled.load();
  s.lowFactor = c.clockAdjustLow.load();
  s.highFactor = c.clockAdjustHigh.load();
  s.maxDropLevel = c.clockAdjustLevel.load();
  return s;
}

void AdaptiveSync::reset(float rate) { *this = AdaptiveSync{.speed = rate}; }

bool AdaptiveSync::update(double a, double h, float rate, const AdaptiveSyncSettings& settings, int64_t now) {
  // A lead, tolerance or rate that is not a number says nothing about lateness; the state stays.
  if (!std::isfinite(a) || !std::isfinite(h) || !std::isfinite(rate)) return false;

  // With h at 0.001, T is 0.1: the level rises beyond 0.3 late and falls to 0 below 0.04; between
  // the two it does not drop back, which keeps it from flapping.
  const double T = std::max(64.0 * h, 0.1);
  const double late = -a;
  const double lowT = 0.4 * T;
  const int32_t maxLevel = rate >= 3.0f ? 2 : settings.maxDropLevel;

  const int32_t levelBefore = level;
  if (maxLevel > 0) {
    if (late > std::max(3.0 * T, 0.3)) {
      if (level == 0) level = 1;
      lateCount = countGrowth(lateCount, lead1, a, h);
      if (level < maxLevel && lateCount >= 3) {
        level = maxLevel;
        lateCount = 0;
      }
    } else if (late < lowT) {
      level = 0;
      lateCount = 0;
    }
  }
  lead1 = a;

  const bool enabled = settings.speedEnabled;
  const bool atMax = enabled && (maxLevel == 0 || (level >= maxLevel && lateCount >= 3));
  if (level == levelBefore && !atMax && nearlyEqual(speed, rate)) return false;
  if (!enabled) return false;

  const double lo = std::clamp(finiteOr(settings.lowFactor, 0.1), 0.01, 1.0);
  const double hi = std::clamp(finiteOr(settings.highFactor, 1.0), lo, 1.0);
  const double minSpeed = std::max(lo * rate, 0.01);
  const double maxSpeed = std::max(hi * rate, minSpeed);

  double target = rate;
  const double G = late / 0.15;
  if (late > T) {
    slowCount = countGrowth(slowCount, lead2, a, h);
    // At 0.12 late with T at 0.1, k is 0.8, halved to 0.4 while the lateness is new; factors 0.9
    // and 1 at rate 1 then give 0.96.
    double k = std::min(1.0, G);
    if (slowCount < 2 && late < 0.3) k *= 0.5;
    target = rate * (hi - k * (hi - lo));
  } else if (late < lowT) {
    slowCount = 0;
  }
  target = std::clamp(target, minSpeed, maxSpeed);
  // The speed is lowered only once dropping in the decoder is exhausted or not allowed.
  if (!atMax && rate > target) target = rate;
  lead2 = a;

  // The largest steps grow with the time since the last change, so the pace does not hang on how
  // often update is called; a first change counts as 1/30, a factor of 1.
  const double J = changedNs == 0 ? 1.0 / 30 : std::clamp((static_cast<double>(now) - static_cast<double>(changedNs)) / 1e9, 1.0 / 120, 0.5);
  const double Z = std::clamp(G, 1.0, 8.0);
  const double minStep = std::max(0.002 * rate, 0.001);
  const double upStep = std::max(0.04 * rate * J * 30, minStep);
  const double downStep = std::max(0.12 * rate * J * 30 * Z, minStep);

  const double diff = target - speed;
  double step = 0;
  if (diff < 0)
    step = std::clamp(0.35 * -diff, minStep, downStep);
  else if (diff > 0)
    step = std::clamp(0.15 * diff, minStep, upStep);
  if (late > 0.3 && slowCount >= 2 && diff < 0) step = std::max(step, std::min(0.5 * -diff, 2 * downStep));

  double next = speed;
  if (diff > 0)
    next = std::min(speed + step, target);
  else if (diff < 0)
    next = std::max(speed - step, target);
  // Changes below half the smallest step are dropped, and changedNs stays.
  if (std::fabs(next - speed) < 0.5 * minStep) return false;
  changedNs = now;
  speed = static_cast<float>(next);
  return true;
}

}  // namespace zel::player
