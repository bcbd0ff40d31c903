#include "player/pacing/adaptive_sync.h"

#include <algorithm>
#include <cmath>

#include "core/config.h"
#include "core/nearly_equal.h"

namespace zel {

namespace {

// Lateness grows when this frame is later than the previous one by more than the tolerance.
int32_t countGrowth(int32_t count, double previousLead, double lead, double tolerance) {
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

bool AdaptiveSync::update(double lead, double tolerance, float rate, const AdaptiveSyncSettings& settings, int64_t now) {
  // A lead, tolerance or rate that is not a number says nothing about lateness; the state stays.
  if (!std::isfinite(lead) || !std::isfinite(tolerance) || !std::isfinite(rate)) return false;

  // Late beyond lateThreshold slows the audio; three times that (at least 0.3 s) raises the drop level;
  // below onTimeThreshold both come back.
  const double lateThreshold = std::max(64.0 * tolerance, 0.1);
  const double late = -lead;
  const double onTimeThreshold = 0.4 * lateThreshold;
  const int32_t maxLevel = rate >= 3.0f ? 2 : settings.maxDropLevel;

  const int32_t levelBefore = level;
  if (maxLevel > 0) {
    if (late > std::max(3.0 * lateThreshold, 0.3)) {
      if (level == 0) level = 1;
      lateCount = countGrowth(lateCount, lead1, lead, tolerance);
      if (level < maxLevel && lateCount >= 3) {
        level = maxLevel;
        lateCount = 0;
      }
    } else if (late < onTimeThreshold) {
      level = 0;
      lateCount = 0;
    }
  }
  lead1 = lead;

  const bool enabled = settings.speedEnabled;
  const bool atMax = enabled && (maxLevel == 0 || (level >= maxLevel && lateCount >= 3));
  if (level == levelBefore && !atMax && nearlyEqual(speed, rate)) return false;
  if (!enabled) return false;

  const double lo = std::clamp(finiteOr(settings.lowFactor, 0.1), 0.01, 1.0);
  const double hi = std::clamp(finiteOr(settings.highFactor, 1.0), lo, 1.0);
  const double minSpeed = std::max(lo * rate, 0.01);
  const double maxSpeed = std::max(hi * rate, minSpeed);

  double target = rate;
  const double lateness = late / 0.15;  // in units of 150 ms
  if (late > lateThreshold) {
    slowCount = countGrowth(slowCount, lead2, lead, tolerance);
    double k = std::min(1.0, lateness);
    if (slowCount < 2 && late < 0.3) k *= 0.5;
    target = rate * (hi - k * (hi - lo));
  } else if (late < onTimeThreshold) {
    slowCount = 0;
  }
  target = std::clamp(target, minSpeed, maxSpeed);
  // The speed is lowered only once dropping in the decoder is exhausted or not allowed.
  if (!atMax && rate > target) target = rate;
  lead2 = lead;

  const double sinceChange = (static_cast<double>(now) - static_cast<double>(changedNs)) / 1e9;
  // Steps scale with the time since the last change (in 1/30 s) and, downwards, with the lateness.
  const double sinceChange30 = 30 * (changedNs == 0 ? 1.0 / 30 : std::clamp(sinceChange, 1.0 / 120, 0.5));
  const double urgency = std::clamp(lateness, 1.0, 8.0);
  const double minStep = std::max(0.002 * rate, 0.001);
  const double upStep = std::max(0.04 * rate * sinceChange30, minStep);
  const double downStep = std::max(0.12 * rate * sinceChange30 * urgency, minStep);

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
  if (std::fabs(next - speed) < 0.5 * minStep) return false;
  changedNs = now;
  speed = static_cast<float>(next);
  return true;
}

}  // namespace zel
