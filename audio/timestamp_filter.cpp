// The five playback-position filters.
#include "audio/timestamp_filter.h"

#include <algorithm>
#include <cmath>

#include "core/fnv1a.h"

namespace zel::audio {
namespace {

// These hashes are what configurations in the field already carry; the texts are ours.
static_assert(fnv1a32("none") == 0xADA7AFDBu);
static_assert(fnv1a32("slew") == 0x6DAD479Eu);
static_assert(fnv1a32("ewma") == 0x58BF0C4Bu);
static_assert(fnv1a32("ema") == 0x7F8AC522u);
static_assert(fnv1a32("pll") == 0x6F3A4ACFu);
static_assert(fnv1a32("kalman") == 0x27205779u);

// Drops the fraction toward zero, so 1013.9 gives 1013. The exponential, PLL and Kalman filters
// keep their own state in double and round only the result, so the lost fractions do not add up.
int64_t truncated(double v) { return static_cast<int64_t>(v); }

// max(0, now - lastNow), then lastNow = now.
double step(int64_t now, int64_t& lastNow) {
  // Zero when two calls share a millisecond or now went back; no filter ever sees negative time.
  const int64_t dt = std::max<int64_t>(0, now - lastNow);
  lastNow = now;
  return static_cast<double>(dt);
}

// The floor keeps a zero or negative rate from freezing or reversing a filter; a NaN rate also
// ends up as 0.01.
double nominalRate(float rate) { return std::max(0.01, static_cast<double>(rate)); }

class PassThroughFilter final : public TimestampFilter {
 public:
  void reset() override {}
  int64_t filter(int64_t value, int64_t, float, int64_t) override { return value; }
};

// Moves at most the nominal rate (plus 2 ms) away from the previous result per wall millisecond.
class SlewFilter final : public TimestampFilter {
 public:
  void reset() override { lastNow_ = 0; }
  int64_t filter(int64_t value, int64_t now, float rate, int64_t last) override {
    // With no positive previous result or no earlier call time there is nothing to limit against.
    // Without the lastNow_ test, dt would be the whole clock value and the limit meaningless.
    if (last <= 0 || lastNow_ <= 0) {
      lastNow_ = now;
      return value;
    }
    const double dt = step(now, lastNow_);
    // At rate 1 with dt 10 the limit is 12 ms: from last 1000, a raw 1050 gives 1012, a raw 1005
    // passes unchanged and a raw 900 gives 988, so the result can run backwards.
    const double limit = dt > 0 ? std::fabs(nominalRate(rate)) * dt + 2.0 : 2.0;
    const double v = std::clamp(static_cast<double>(value), static_cast<double>(last) - limit,
                                static_cast<double>(last) + limit);
    return truncated(v);
  }

 private:
  int64_t lastNow_ = 0;
};

class ExponentialFilter final : public TimestampFilter {
 public:
  void reset() override {
    y_ = 0;
    initialised_ = false;
    lastNow_ = 0;
  }
  int64_t filter(int64_t value, int64_t now, float, int64_t) override {
    if (!initialised_) {
      initialised_ = true;
      lastNow_ = now;
      y_ = static_cast<double>(value);
      return value;
    }
    const double dt = step(now, lastNow_);
    // The weight follows the elapsed time, so the smoothing does not depend on how often the
    // filter is called. With dt 50 it is about 0.63: y_ 1000 and raw 1100 give 1063. The rate is
    // not used, so a steadily advancing position is trailed by nearly tau_ times its rate.
    if (dt > 0 && tau_ > 0) y_ += (1.0 - std::exp(-dt / tau_)) * (static_cast<double>(value) - y_);
    return truncated(y_);
  }

 private:
  double tau_ = 50.0;
  double y_ = 0;
  bool initialised_ = false;
  int64_t lastNow_ = 0;
};

// A phase-locked loop: the output runs at a learnt rate (within 5 % of nominal) and is pulled toward
// the raw value outside a 2 ms dead band.
class PllFilter final : public TimestampFilter {
 public:
  void reset() override {
    y_ = 0;
    freq_ = freq0_;
    initialised_ = false;
    lastNow_ = 0;
  }
  int64_t filter(int64_t value, int64_t now, float rate, int64_t) override {
    const double nominal = nominalRate(rate);
    // Recomputed on each call so that a rate change takes hold without a reset: going from 1 to 2
    // makes the band 1.9 to 2.1, and the clamp below lifts freq_ from 1.0 to 1.9 for the next
    // prediction.
    minRate_ = 0.95 * nominal;
    maxRate_ = 1.05 * nominal;
    if (!initialised_) {
      initialised_ = true;
      freq_ = freq0_ = nominal;
      y_ = static_cast<double>(value);
      lastNow_ = now;
      return value;
    }
    const double dt = step(now, lastNow_);
    // No time has passed, so correcting again would let repeated calls within one millisecond drag
    // y_ to the raw value.
    if (dt == 0) return truncated(y_);
    const double predicted = y_ + freq_ * dt;
    double err = static_cast<double>(value) - predicted;
    if (std::fabs(err) < 2.0) err = 0;
    y_ = predicted + kp_ * err;
    // With y_ 1000, freq_ 1, dt 10 and raw 1020, the prediction is 1010 and err 10: y_ becomes
    // 1013, while freq_ would jump to 6 and is held at 1.05 by the clamp.
    freq_ += ki_ * err * dt;
    if (minRate_ <= maxRate_) freq_ = std::clamp(freq_, minRate_, maxRate_);
    return truncated(y_);
  }

 private:
  double kp_ = 0.3;
  double ki_ = 0.05;
  // Starts above maxRate_, meaning no band yet; std::clamp must not be called with its bounds
  // reversed.
  double minRate_ = 1.0;
  double maxRate_ = 0.0;
  double y_ = 0;
  double freq_ = 1.0;
  double freq0_ = 1.0;
  bool initialised_ = false;
  int64_t lastNow_ = 0;
};

// Constant-rate model: state (position, rate), the raw position is the measurement.
class KalmanFilter final : public TimestampFilter {
 public:
  void reset() override {
    x_ = v_ = p00_ = p01_ = p10_ = p11_ = 0;
    initialised_ = false;
    lastNow_ = 0;
  }
  int64_t filter(int64_t value, int64_t now, float rate, int64_t) override {
    if (!initialised_) {
      // The first position is trusted as much as one measurement, the nominal rate far more.
      p00_ = r_;
      p11_ = qRate_;
      p01_ = p10_ = 0;
      initialised_ = true;
      x_ = static_cast<double>(value);
      v_ = nominalRate(rate);
      lastNow_ = now;
      return value;
    }
    const double dt = step(now, lastNow_);
    if (dt == 0) return truncated(x_);
    x_ += v_ * dt;
    // The prediction goes into locals since each line needs the covariances from before this step.
    const double p00 = p00_ + dt * (p01_ + p10_) + dt * dt * p11_ + q_ * dt;
    const double p01 = p01_ + dt * p11_;
    const double p10 = p10_ + dt * p11_;
    const double p11 = p11_ + qRate_ * dt;
    p00_ = p00;
    p01_ = p01;
    p10_ = p10;
    p11_ = p11;
    const double s = p00 + r_;
    // Written as a negation so that NaN is caught too; the result is then the prediction alone.
    if (!(s > 0) || !std::isfinite(s)) return truncated(x_);
    const double k0 = p00 / s;
    // The position error also corrects the rate, through the covariance of the two. On the second
    // call with dt 10, k0 is about 0.5 and k1 about 0.000005, so a 20 ms error moves x_ by 10 ms
    // and v_ by only 0.0001.
    const double k1 = p10 / s;
    const double e = static_cast<double>(value) - x_;
    x_ += k0 * e;
    v_ += k1 * e;
    p00_ = p00 * (1 - k0);
    p01_ = p01 * (1 - k0);
    p10_ = p10 - k1 * p00;
    p11_ = p11 - k1 * p01;
    return truncated(x_);
  }

 private:
  double q_ = 0.01;
  double qRate_ = 0.0001;
  double r_ = 100.0;
  double x_ = 0, v_ = 0, p00_ = 0, p01_ = 0, p10_ = 0, p11_ = 0;
  bool initialised_ = false;
  int64_t lastNow_ = 0;
};

}  // namespace

TimestampFilterKind clockFilterKind(std::string_view text) {
  if (text.empty()) return TimestampFilterKind::Slew;
  // The labels are compile-time hashes, so two names with the same hash would not compile. "slew"
  // has no label and reaches the default.
  switch (fnv1a32(text)) {
    case fnv1a32("none"): return TimestampFilterKind::PassThrough;
    case fnv1a32("ewma"):
    case fnv1a32("ema"): return TimestampFilterKind::Exponential;
    case fnv1a32("pll"): return TimestampFilterKind::Pll;
    case fnv1a32("kalman"): return TimestampFilterKind::Kalman;
    default: return TimestampFilterKind::Slew;
  }
}

std::unique_ptr<TimestampFilter> makeTimestampFilter(TimestampFilterKind kind) {
  switch (kind) {
    case TimestampFilterKind::PassThrough: return std::make_unique<PassThroughFilter>();
    case TimestampFilterKind::Exponential: return std::make_unique<ExponentialFilter>();
    case TimestampFilterKind::Pll: return std::make_unique<PllFilter>();
    case TimestampFilterKind::Kalman: return std::make_unique<KalmanFilter>();
    // Slew itself arrives here too, so the result is never null.
    default: return std::make_unique<SlewFilter>();
  }
}

}  // namespace zel::audio
