// The back channel's bandwidth estimation: round trips from the good/bad
// reports, one estimate per receiver, their aggregation into the encoder,
// FEC, pacing and audio targets.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
int64_t DelayGrowth(const BcManager::BackChannel& bc) {
  return bc.delay_base == INT64_MAX ? 0 : bc.delay - bc.delay_base;
}
bool HoldRunning(const BcManager::BackChannel& bc) { return bc.hold_start_ms > 0; }
}  // namespace

bool BcManager::IntParameter(const char* key, int* value) const {
  return config_ != nullptr && config_->IntParameter(key, value);
}

int BcManager::StartVideoBitrate() const {
  int v = 0;
  return IntParameter("che.video.startVideoBitRate", &v) && v > 0 ? v : 0;
}

bool BcManager::AnyNetworkType3() const {
  return config_ != nullptr && (config_->NetworkType(0) == 3 || config_->NetworkType(1) == 3);
}

int BcManager::Pixels() const { return width_ > 0 && height_ > 0 ? width_ * height_ : 0; }

void BcManager::SetEstimateCap(int kbps) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  estimate_cap_kbps_ = std::max(kbps, 0);
}

void BcManager::UpdateRtt(BackChannel* bc, uint32_t frameNumber, int hold) {
  const int64_t sent = send_times_[frameNumber % 256];
  if (sent == 0) return;
  bc->rtt_new_sample = true;
  int sample = static_cast<int>(std::max<int64_t>(clock_->TimeInMilliseconds() - sent, 0));
  if (hold > 0) sample = hold < sample ? sample - hold : bc->rtt_last;
  const bool key = frame_flags_[frameNumber % 256] == 0;
  if (bc->rtt_smallest < 0) bc->rtt_smallest = sample;
  bc->rtt_last = sample;
  bc->rtt_key_sample = key;
  if (!key) {
    bc->rtt_max = std::max(bc->rtt_max, sample);
    if (bc->start_phase >= -1) {
      bc->rtt_smallest = std::min(bc->rtt_smallest, sample);
      bc->rtt_largest = std::max(bc->rtt_largest, sample);
    }
  }
  bc->rtt_sum += sample - bc->rtt_ring[bc->rtt_pos];
  bc->rtt_ring[bc->rtt_pos] = sample;
  bc->rtt_pos = (bc->rtt_pos + 1) % kRttSamples;
  if (bc->rtt_count < kRttSamples) ++bc->rtt_count;
  if (bc->rtt_count == kRttSamples) {
    const bool first = bc->rtt_smoothed < 0;
    bc->rtt_avg = bc->rtt_sum / kRttSamples;
    if (first) {
      bc->rtt_smoothed = bc->rtt_avg;
      bc->rtt_min1 = bc->rtt_min2 = bc->rtt_avg;
    }
    bc->rtt_min1 = Clamp(std::min(bc->rtt_min1, bc->rtt_avg), 50, 800);
    bc->rtt_min2 = Clamp(std::min(bc->rtt_min2, bc->rtt_avg), 15, 800);
    bc->rtt_smoothed = (bc->rtt_avg + bc->rtt_smoothed) / 2;
    rtt_avg_ = bc->rtt_avg;
    max_rtt_ = std::max(max_rtt_, bc->rtt_avg);
  }
  if (!key) bc->rtt_var = 0.9 * bc->rtt_var + 0.1 * std::abs(sample - bc->rtt_avg);
  // A sudden spike asks for an estimate at once.
  if (bc->rtt_count == kRttSamples && sample > 600 && sample > 4 * bc->rtt_avg) {
    bc->estimate_due = true;
  }
}

bool BcManager::IsBweDue(BackChannel* bc) {
  const int64_t now = clock_->TimeInMilliseconds();
  const int64_t quiet = bc->hold_count < 5 ? 20000 : bc->hold_count <= 7 ? 60000 : 120000;
  if (HoldRunning(*bc) || bc->last_estimate_ms < 0) return bc->estimate_due;
  const bool enough = engine_mode() == 1 ? bc->rtt_count >= 6 : bc->rtt_count >= 9;
  if (!enough) return bc->estimate_due;
  const int a = bc->rtt_count == kRttSamples ? bc->rtt_avg : bc->rtt_sum / bc->rtt_count;
  bc->rtt_floor = bc->rtt_floor > 0 ? std::min(bc->rtt_floor, a) : a;
  if (!bc->rtt_key_sample) {
    const bool high = a > 49 || bc->rtt_last > 99 || bc->rtt_smoothed > 49;
    if (high && bc->rtt_last > bc->rtt_floor + 50) bc->last_congestion_ms = now;
  }
  if (bc->raw_loss >= 0.08) bc->last_congestion_ms = now;
  bc->last_congestion_ms = std::max(bc->last_congestion_ms, bc->last_decrease_ms);
  const bool room = estimate_cap_kbps_ >= 300 && aggregated_max_target_kbps_ > 0 &&
                    estimate_cap_kbps_ > aggregated_max_target_kbps_ + 100;
  if (now - bc->last_estimate_ms >= std::max(140, bc->rtt_floor) && bc->rtt_new_sample &&
      bc->bwe_report && room && now - bc->last_congestion_ms >= quiet && bc->smoothed_loss < 0.1) {
    bc->estimate_due = true;
    bc->bwe_report = false;
  }
  return bc->estimate_due;
}

int BcManager::StartRate(int pixels, int cap) {
  int rate = cap <= 0 ? 350 : cap < 601 ? 200 : cap <= 999 ? 350 : cap / 2;
  if (pixels <= 57600) {
    rate = std::min(rate, 400);
  } else if (pixels <= 307200) {
    rate = std::min(rate, 600);
  }
  if (StartVideoBitrate() > 0) rate = StartVideoBitrate();
  if (cap > 0) rate = std::min(rate, cap);
  live_start_rate_ = rate;
  return rate;
}

void BcManager::StartBitrate(BackChannel* bc, int pixels) {
  if (bc->start_rate > 0 && bc->last_estimate > 0) {
    bc->estimate = bc->last_estimate;
    bc->target = bc->start_rate;
    bc->fec_level = 0;
    return;
  }
  const int configured = StartVideoBitrate();
  if (engine_mode() == 1) {
    const int start = live_start_rate_ > 0 ? live_start_rate_ : StartRate(pixels, estimate_cap_kbps_);
    bc->start_rate = bc->target = start;
    bc->fec_level = 0;
    bc->estimate = bc->last_estimate = static_cast<int32_t>(start / 0.9);
    if (configured > 0) {
      Trace::Add(kTraceStateInfo, kTraceVideo, -1, "app setvideostartbitrate %d", configured);
    }
    return;
  }
  int s = 300;
  if (ParameterOn("che.extSmoothMode")) {
    const bool fine = bc->rtt_count > 0 && bc->raw_loss < 0.08 &&
                      (bc->rtt_count == kRttSamples ? bc->rtt_avg : bc->rtt_sum / bc->rtt_count) <
                          580 &&
                      bc->rtt_last < 600;
    if (!fine) s = 80;
  }
  if (config_ != nullptr && config_->NetworkType(0) == 3) s = 80;
  if (bc->receive_rate_kbps > 600) {
    bc->receive_rate_kbps = 600;
    bc->estimate = 500;
  } else {
    bc->receive_rate_kbps = std::max(bc->receive_rate_kbps, s);
    bc->estimate = bc->receive_rate_kbps >= 200 ? bc->receive_rate_kbps - 100 : bc->receive_rate_kbps;
  }
  bc->fec_level = 0;
  if (configured > 0) {
    const int v = estimate_cap_kbps_ > 0 ? std::min(configured, estimate_cap_kbps_) : configured;
    bc->start_rate = v;
    if (live_start_rate_ <= 0) live_start_rate_ = v;
    bc->target = v;
    bc->estimate = bc->last_estimate = static_cast<int32_t>(v / 0.9);
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "app setvideostartbitrate %d", configured);
  }
}

void BcManager::ResetDelayBase(BackChannel* bc) {
  bc->delay_base = bc->delay;
  bc->rtt_min1 = bc->rtt_min2 = Clamp(bc->rtt_last + 20, 50, 800);
}

void BcManager::EndHold(BackChannel* bc, int64_t now) {
  if (!HoldRunning(*bc)) return;
  bc->hold_start_ms = -1;
  bc->hold_end_ms = now;
}

bool BcManager::LossReaction(BackChannel* bc, bool live, int32_t prev, int pixels, int level) {
  double e = 0.9 * bc->estimate - 20;
  if (prev > 0 && actual_send_rate_kbps_ > 0) {
    e = std::min({e, static_cast<double>(actual_send_rate_kbps_), 0.9 * prev - 20});
  }
  const int64_t d = DelayGrowth(*bc);
  double loss_bound = 0.2;
  int64_t delay_bound = 300;
  if (level == 3) {
    loss_bound = pixels >= 1280 * 720 && d < 60 ? 0.4 : 0.3;
  } else if (level == 4) {
    loss_bound = live ? 0.5 : 0.2;
    delay_bound = 800;
  }
  const double loss = bc->smoothed_loss;
  const int rr = bc->receive_rate_kbps;
  if (!((loss > loss_bound || (loss > 0.2 && d > delay_bound)) && 2.0 * rr < e)) return false;
  if ((e <= 300 || d <= delay_bound / 2) && rr < 151) return false;
  bc->estimate = d > 400 && live ? rr : 2 * rr;
  return true;
}

void BcManager::Estimate(BackChannel* bc, int pixels, int minimum, int maximum, bool live) {
  const int64_t now = clock_->TimeInMilliseconds();
  const int32_t prev = bc->estimate;
  const int level = live ? aggressive_level_ : 4;
  const bool probing = live && level < 4 && bc->ramp_done;
  int64_t d = DelayGrowth(*bc);
  Trace::Add(kTraceQuality, kTraceVideo, -1,
             "[BWE] pre %d target %d rttmax %d rtt %d bwsent %d acc %d accbase %d diff %d artt %d "
             "min1 %d min2 %d aloss %f curloss %f lossI %d avgrtt %d time %lld\n\n",
             prev, bc->target, bc->rtt_max, bc->rtt_last, bc->receive_rate_kbps,
             static_cast<int>(bc->delay),
             static_cast<int>(bc->delay_base == INT64_MAX ? 0 : bc->delay_base), static_cast<int>(d),
             bc->rtt_avg, bc->rtt_min1, bc->rtt_min2, bc->smoothed_loss, bc->raw_loss,
             bc->loss_count, bc->rtt_floor, static_cast<long long>(now));
  bool no_increase = false;
  if (bc->start_phase == 1) {
    bc->start_phase = 0;
    if (bc->start_rate == 0) {
      bc->phase_step_rate = bc->receive_rate_kbps;
      bc->floor_rate = 0.15 * bc->receive_rate_kbps;
    } else {
      bc->start_phase = -3;
    }
    StartBitrate(bc, pixels);
  } else {
    bool decrease = false;
    // Room by the round trip.
    const bool low_rtt = probing ? bc->rtt_last <= bc->rtt_min2 + 89 : bc->rtt_last <= bc->rtt_min1 + 109;
    const int a = bc->rtt_avg;
    const int m1 = bc->rtt_min1;
    if (low_rtt) {
      bc->estimate = bc_rules::RiseOnLowRtt(bc->estimate, d);
      no_increase = d >= 70;
    } else {
      const bool strong = (a >= 401 && a > m1 + 280) || (a > 3 * (m1 + 80) && a >= 251);
      const bool mild = ((a > 200 && a > m1 + 180) || (a > 2 * (m1 + 80) && a > 150)) &&
                        bc->rtt_smoothed < a;
      const int64_t cut_above = strong ? 200 : 250;
      if (strong || mild) {
        if (d > cut_above) {
          if (bc->estimate > bc->receive_rate_kbps) {
            const int rr = bc->receive_rate_kbps;
            bc->estimate = rr;
            if (bc->sender && !bc->notified && rr < last_sender_rate_ - 150) {
              int m = prev;
              if (actual_send_rate_kbps_ > 0 && actual_send_rate_kbps_ < m) m = actual_send_rate_kbps_;
              if (m > rr + 100 || rr < 0.6 * m) {
                OnNetworkStateChange(false, static_cast<int>(0.9 * rr));
                bc->notified = true;
              }
            }
          } else {
            bc->estimate -= bc->estimate / (strong ? 16 : 32);
          }
        } else if (strong ? d > 150 : d > 200) {
          bc->estimate -= bc->estimate / (strong ? 32 : 64);
        } else if (d > 100) {
          bc->estimate -= bc->estimate / (strong ? 64 : 128);
        }
        bc->last_decrease_ms = now;
        decrease = true;
      }
    }
    // Heavy loss the FEC cannot repair, in feedback mode.
    const double sl = bc->smoothed_loss;
    const double gap = sl - bc->smoothed_residual;
    if (feedback_mode_ && !live && bc->fec_level >= 1 && (fec_level_ == 1 || fec_level_ == 2) &&
        bc->smoothed_residual > 0 && ((sl > 0.3 && gap < 0.1) || (sl > 0.2 && gap < 0.05))) {
      if (++bc->loss_count >= 3) {
        const int32_t cut = static_cast<int32_t>(prev * (1 - 0.5 * sl));
        if (cut < bc->estimate) {
          bc->estimate = cut;
          bc->last_decrease_ms = now;
        }
      }
    } else {
      bc->loss_count = 0;
    }
    // A round trip above its minimum after the ramp.
    if (bc->ramp_done && bc->rtt_new_sample && bc->estimate == prev &&
        ((bc->rtt_min2 + 140 < bc->rtt_max && bc->rtt_smoothed < a) || bc->rtt_min2 + 120 < a)) {
      decrease = true;
      if (probing && d > 80) {
        bc->estimate = prev - prev / (d > 150 ? 16 : 32);
        bc->last_decrease_ms = now;
      }
    }
    // The delay base follows a path that settled.
    if (live && bc->ramp_done && bc->rtt_new_sample) {
      const bool calm = bc->rtt_var <= 2;
      const bool r1 = decrease && calm;
      const bool r2 = no_increase && calm;
      const bool r3 = no_increase && bc->high_delay_count >= 3 && a <= bc->rtt_min2 + 49;
      const bool r4 = HoldRunning(*bc) && bc->estimate >= bc->hold_rate &&
                      (calm || a <= bc->rtt_min2 + 44);
      if (level < 3 ? r1 : (r1 || r2 || r3 || r4)) {
        ResetDelayBase(bc);
        if (level >= 3) EndHold(bc, now);
      }
    }
    // The start phases: the reported rate steps up while the path holds.
    if (live && bc->receive_rate_kbps != bc->phase_step_rate && bc->start_phase >= -1) {
      --bc->start_phase;
      bc->phase_step_rate = bc->receive_rate_kbps;
      const double rr = bc->receive_rate_kbps;
      const bool good = bc->sender ? a > 0 && bc->rtt_max <= m1 + 39 && a <= m1 + 19 && a < 100
                                   : a >= 1 && a <= 249 && a <= m1 + 39;
      const int largest = bc->rtt_largest;
      const int smallest = bc->rtt_smallest;
      if (bc->start_phase == -1) {
        bc->floor_rate += 0.25 * rr;
        const bool jump = bc->rtt_floor > 0 ? largest > bc->rtt_floor + 400 && largest > 500
                                            : smallest >= 0 && largest - smallest > 500;
        if (jump && !good) {
          bc->ramp_done = true;
          bc->start_phase = -3;
          bc->last_decrease_ms = now;
          bc->floor_rate += 0.6 * rr;
          bc->estimate = static_cast<int32_t>(bc->floor_rate);
          bc->smoothed_estimate = bc->estimate;
        }
      } else if (bc->start_phase == -2) {
        bc->floor_rate += 0.6 * rr;
        bc->max_raw_loss = std::max(bc->max_raw_loss, sl);
        const bool c = largest > bc->rtt_floor + 250 || largest > smallest + 350;
        const bool broke = largest > bc->rtt_floor + 400 || largest > smallest + 500 ||
                           (bc->max_raw_loss > 0.4 && c) || (sl > 0.25 && c);
        if (!good && broke) {
          double e = bc->floor_rate;
          if (sl > 0.2 && bc->max_raw_loss < 0.3) e /= 1 - sl;
          bc->estimate = static_cast<int32_t>(e / 0.9);
          bc->ramp_done = true;
          bc->last_decrease_ms = now;
          bc->smoothed_estimate = bc->estimate;
        }
      }
    }
    // The reported rate is a floor.
    if (!(live && level <= 3 && bc->ramp_done && bc->estimate <= prev) &&
        bc->estimate < bc->receive_rate_kbps) {
      bc->estimate = bc->receive_rate_kbps;
    }
    if (LossReaction(bc, live, prev, pixels, level)) bc->last_decrease_ms = now;
    if (live && !bc->rtt_new_sample) {
      bc->live_rate_sum += bc->receive_rate_kbps;
      ++bc->live_rate_count;
      const double mean = static_cast<double>(bc->live_rate_sum) / bc->live_rate_count;
      if (bc->live_rate_count > 4 && mean > 80 && 2 * mean < 0.9 * bc->estimate - 20) {
        bc->estimate = static_cast<int32_t>(2 * mean);
        bc->last_decrease_ms = now;
        bc->live_rate_sum = 0;
        bc->live_rate_count = 0;
      }
    }
    if (ParameterOn("che.extSmoothMode")) {
      bc->estimate = std::max(bc->estimate, 35);
    } else if (bc->estimate < 50) {
      bc->estimate = 49;
    }
  }

  // The smoothed estimate and the hold.
  if (live && bc->estimate < prev) bc->ramp_done = true;
  if (bc->ramp_done) {
    const double w = bc->estimate < bc->smoothed_estimate ? 0.8 : 0.9;
    bc->smoothed_estimate = w * bc->smoothed_estimate + (1 - w) * bc->estimate;
  } else {
    bc->smoothed_estimate = bc->estimate;
  }
  if (probing && bc->estimate < prev) {
    int rate = static_cast<int>(bc->smoothed_estimate);
    if (rate <= 0) rate = estimate_cap_kbps_;
    bc->hold_start_ms = now;
    if (rate <= bc->prev_hold_rate + 79) {
      ++bc->hold_count;
      rate = std::min(rate, bc->prev_hold_rate);
    }
    bc->hold_rate = rate;
    bc->good_rtt_count = 0;
    bc->change_count = 0;
    bc->prev_hold_rate = rate;
  } else {
    if (!probing) EndHold(bc, now);
    bc->change_count = bc->estimate != prev ? bc->change_count + 1 : 0;
  }

  // Long high delay and the minimum.
  bc->high_delay_count = no_increase ? bc->high_delay_count + 1 : 0;
  bc->loss_falling = false;
  if (bc->estimate < minimum) {
    if (bc->notified) {
      bc->notified = false;
      OnNetworkStateChange(true, minimum);
      last_sender_rate_ = minimum;
    }
    ++bc->below_min_count;
    const bool wait = (probing && bc->rtt_avg > bc->rtt_min2 + 59 && bc->below_min_count < 4) ||
                      ((!bc->rtt_new_sample || bc->rtt_var > 4) && bc->below_min_count < 30);
    if (!wait) ResetDelayBase(bc);
    if (probing && bc->rtt_var < 2) EndHold(bc, now);
  } else {
    bc->below_min_count = 0;
  }
  if (bc->high_delay_count > 19 && bc->rtt_max > 0 && bc->rtt_avg > 0) {
    ResetDelayBase(bc);
    d = 0;
  }
  bc->rtt_max = 0;
  if (maximum > 0) bc->estimate = std::min(bc->estimate, maximum);

  if (live) {
    double v;
    bool var_ok;
    int limit;
    int64_t d_bound;
    if (level < 2) {
      const bool lossy = bc->raw_loss >= 0.08;
      limit = lossy ? 2 : 5;
      var_ok = bc->rtt_var < (lossy ? 3 : 9);
      v = bc->rtt_var;
      d_bound = 10;
    } else {
      v = bc->rtt_avg > 0 ? 100 * bc->rtt_var / bc->rtt_avg : 0;
      var_ok = v < 21;
      limit = 10;
      d_bound = 30;
    }
    const int a = bc->rtt_avg;
    const int m1 = bc->rtt_min1;
    if (d < d_bound && var_ok) {
      ++bc->good_rtt_count;
    } else if (v > limit) {
      bc->good_rtt_count = 0;
    } else {
      const bool good = level >= 2 ? (a <= m1 + 49 && d < 81) || (a <= m1 + 79 && d < 51) ||
                                         a <= m1 + 29
                                   : !((a < 50 && d > 70 && a > 19) ||
                                       (a >= 50 && a < 90 && d > 36 && a > 19) || a >= 90);
      if (good) ++bc->good_rtt_count;
    }
    if (HoldRunning(*bc)) {
      const int64_t longest = level >= 2 ? std::min<int64_t>(bc->hold_count * 10000LL, 40000)
                                         : std::min<int64_t>(bc->hold_count * 20000LL, 150000);
      const int needed = level >= 2 ? (bc->change_count >= 5 ? 4 : 10)
                                    : (bc->change_count >= 10 ? 8 : 25);
      if (bc->good_rtt_count < needed && now - bc->hold_start_ms < longest) {
        bc->estimate = std::min(bc->estimate, bc->hold_rate);
      } else {
        EndHold(bc, now);
      }
    } else if (bc->hold_end_ms >= 0 && now - bc->hold_end_ms > 60000) {
      bc->hold_count = 0;
    }
    Trace::Add(kTraceQuality, kTraceVideo, -1,
               "[BWE] onhold %d chold %u prhold %u holdcnt %d goodrtt %d up %d var %d loss %f bwe "
               "%u diff %d accCnt %d acca %d accv %d\n\n",
               HoldRunning(*bc) ? 1 : 0, static_cast<unsigned>(bc->hold_rate),
               static_cast<unsigned>(bc->prev_hold_rate), bc->hold_count, bc->good_rtt_count,
               bc->change_count, static_cast<int>(bc->rtt_var), bc->raw_loss,
               static_cast<unsigned>(bc->estimate), static_cast<int>(d), bc->high_delay_count,
               static_cast<int>(bc->smoothed_delay), static_cast<int>(bc->delay_variation));
    if (!bc->sender) {
      bc->estimate = std::max(bc->estimate, minimum);
    } else if (bc->estimate < minimum || bc->raw_loss >= 0.2) {
      if (bc->low_since_ms < 0) {
        bc->low_since_ms = now;
        ++low_count_;
      }
      bc->estimate = std::max(bc->estimate, minimum);
    } else if (bc->low_since_ms >= 0) {
      low_time_ms_ += static_cast<int>(now - bc->low_since_ms);
      bc->low_since_ms = -1;
    }
  }

  // Output.
  if (bc->estimate > prev && aggregated_max_target_kbps_ > 0 && prev > 0 && maximum < bc->start_rate) {
    Trace::Add(kTraceDebug, kTraceVideo, -1, "BWE clipped:target %d prev %d vur %d uid %u",
               bc->estimate, prev, maximum, static_cast<unsigned>(bc->uid));
    bc->estimate = prev;
  }
  bc->target = static_cast<int32_t>(0.9f * static_cast<float>(bc->estimate));
  if (live && multi_stream_) bc->target = bc->target > 50 ? bc->target - 50 : 0;
  bc->start_rate = bc->target;
  bc->last_estimate = bc->estimate;
  if (bc->estimate >= prev) {
    if (bc->notified) {
      bc->notified = false;
      OnNetworkStateChange(true, bc->target);
    }
    if (bc->sender) last_sender_rate_ = bc->estimate;
  }
  const bc_rules::FecChoice fec = bc_rules::FecFromLoss(
      bc->smoothed_loss, bc->target, config_ == nullptr || config_->VideoFecMode());
  bc->fec_level = fec.level;
  bc->quality = fec.quality;
  bc->send_rate = live ? bc->target : fec.send_rate;
  bc->last_estimate_ms = now;
  bc->rtt_new_sample = false;
}

int BcManager::MinRateForResolution(bool live, int pixels, int maximum) const {
  int rate;
  if (live) {
    const bool multi = multi_stream_;
    if (pixels < 225280) {
      rate = multi ? 111 : 55;
    } else if (pixels < 407040) {
      rate = multi ? 166 : 111;
    } else if (pixels < 2073600) {
      rate = multi ? 277 : 222;
    } else {
      rate = multi ? 722 : 666;
    }
    if (broadcast_min_kbps_ > 0) {
      const int f = static_cast<int>((broadcast_min_kbps_ + (multi ? 50 : 0)) / 0.9);
      if (f <= maximum) rate = std::max(rate, f);
    }
    return rate;
  }
  if (pixels > 307200) return 333;
  if (ParameterOn("che.extSmoothMode")) return 38;
  return pixels < 230400 ? 55 : 111;
}

void BcManager::Aggregate(int pixels) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const bool live = engine_mode() == 1;
  int cap = estimate_cap_kbps_ > 0 ? estimate_cap_kbps_ : 800;
  if (live && multi_stream_) cap += 50;
  const int maximum = static_cast<int>(static_cast<float>(cap) / 0.9f);
  const int minimum = MinRateForResolution(live, pixels, maximum);
  BackChannel* best0 = nullptr;
  BackChannel* best_other = nullptr;
  BackChannel* sender = nullptr;
  int loss_percent = 0;
  int quality = 5;
  for (BackChannel& bc : records_) {
    if (!bc.active && !bc.network_feedback) continue;
    if (bc.estimate_due) Estimate(&bc, pixels, minimum, maximum, live);
    const int percent = static_cast<int>(100 * bc.smoothed_loss);
    if (live) {
      if (bc.sender) loss_percent = percent;
    } else {
      loss_percent = std::max(loss_percent, percent);
    }
    quality = std::min(quality, bc.quality);
    BackChannel*& best = bc.role == 0 ? best0 : best_other;
    if (best == nullptr || bc.target > best->target) best = &bc;
    if (bc.sender) sender = &bc;
  }
  BackChannel* chosen =
      best0 != nullptr && (best_other == nullptr || best0->target <= best_other->target) ? best0
                                                                                         : best_other;
  if (live && sender != nullptr && !ParameterOn("che.video.end2end_bwe")) chosen = sender;
  if (chosen == nullptr) {
    quality_ = 0;
    aggregated_target_kbps_ = aggregated_max_target_kbps_ = 0;
  } else {
    const int level = chosen->fec_level;
    aggregated_max_target_kbps_ = chosen->target;
    aggregated_target_kbps_ = level > 0 ? chosen->target * level / (level + 1) : chosen->target;
    fec_level_ = level;
    quality_ = quality;
    chosen_loss_ = chosen->smoothed_loss;
    if (live && sender != nullptr) chosen_loss_ = std::max(chosen_loss_, sender->smoothed_loss);
    chosen_ramp_done_ = chosen->ramp_done;
    last_decrease_ms_ = chosen->last_decrease_ms;
    chosen_estimate_ = chosen->estimate;
    if (chosen->estimate < minimum) {
      audio_.below_minimum = true;
    } else if (chosen->estimate > minimum + 20 && chosen->estimate > 1.25 * minimum) {
      audio_.below_minimum = false;
    }
  }
  max_loss_percent_ = std::max(max_loss_percent_, loss_percent);
  min_fec_level_ = std::min(min_fec_level_, fec_level_);
  for (BackChannel& bc : records_) bc.estimate_due = false;
}

int BcManager::MinSendRate() const {
  int smallest = -1;
  for (const BackChannel& bc : records_) {
    if (!bc.active) continue;
    int m = bc.start_rate > 0 ? bc.start_rate : AnyNetworkType3() ? 80 : 150;
    if (bc.rtt_count > 0) {
      const int a = bc.rtt_count == kRttSamples ? bc.rtt_avg : bc.rtt_sum / bc.rtt_count;
      if ((bc.raw_loss >= 0.08 && bc.receive_rate_kbps > 0) || a >= 580 || bc.rtt_last >= 600) m = 80;
    }
    smallest = smallest < 0 ? m : std::min(smallest, m);
  }
  return smallest < 0 ? 80 : smallest;
}

int BcManager::EncoderTargetBitrate(int keyFrameInstruction, bool* atMaximum) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const int pixels = Pixels();
  const bool smooth = ParameterOn("che.extSmoothMode");
  const bool restricted = (keyFrameInstruction == 0 || !connected_) && engine_mode() == 0;
  int content = 0;
  const bool content2 = IntParameter("che.video.video_content", &content) && content == 2;
  int c = smooth ? (AnyNetworkType3() ? 40 : 80) : 128;
  if (content2) c = pixels < 921600 ? 200 : pixels < 2073600 ? 300 : 500;
  int value;
  if (aggregated_max_target_kbps_ > 0) {
    value = aggregated_target_kbps_ > 0 ? aggregated_target_kbps_ : aggregated_max_target_kbps_;
    if (restricted) value = std::min(value, c);
  } else if (restricted) {
    value = c;
  } else {
    if (engine_mode() == 1) {
      value = StartRate(pixels, estimate_cap_kbps_);
    } else if (smooth) {
      value = MinSendRate();
    } else {
      value = pixels < 921600 ? 200 : 400;
    }
    if (content2) value = estimate_cap_kbps_ / 2;
    if (StartVideoBitrate() > 0) value = StartVideoBitrate();
  }
  if (restricted) {
    fec_level_ = 1;
    *atMaximum = false;
  } else {
    *atMaximum = estimate_cap_kbps_ > 0 && value >= 0.99 * estimate_cap_kbps_;
  }
  if (estimate_cap_kbps_ > 0) value = std::min(value, estimate_cap_kbps_);
  return value;
}

int BcManager::GetFecLevel() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return fec_level_;
}

int BcManager::GetPacingTarget() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  int target = aggregated_max_target_kbps_;
  if (estimate_cap_kbps_ > 0) target = std::min(target, estimate_cap_kbps_);
  // A target the sender keeps exceeding for 5 s follows the actual rate.
  const int64_t now = clock_->TimeInMilliseconds();
  if (target < actual_send_rate_kbps_) {
    if (pacing_hold_since_ms_ < 0) pacing_hold_since_ms_ = now;
    if (now - pacing_hold_since_ms_ > 5000) target = actual_send_rate_kbps_;
  } else {
    pacing_hold_since_ms_ = -1;
  }
  if (target < 1) {
    int content = 0;
    if (engine_mode() == 1) {
      target = StartRate(Pixels(), estimate_cap_kbps_);
    } else if (IntParameter("che.video.video_content", &content) && content == 2) {
      target = estimate_cap_kbps_ / 2;
    }
  }
  return target;
}

float BcManager::GetPacingMultiplier() {
  if (engine_mode() != 1) return 20.0f;
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  const int64_t now = clock_->TimeInMilliseconds();
  const bool lossy_after_ramp = chosen_ramp_done_ && chosen_loss_ >= 0.2 && last_decrease_ms_ >= 0 &&
                                now - last_decrease_ms_ <= 120000;
  pacing_multiplier_ = lossy_after_ramp ? 0.9f * pacing_multiplier_ + 0.15f
                                        : 0.98f * pacing_multiplier_ + 0.2f;
  return pacing_multiplier_;
}

void BcManager::SetActualSendRate(uint32_t bitsPerSecond) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  actual_send_rate_kbps_ = static_cast<int>(bitsPerSecond / 1000);
}

int BcManager::ActualSendRateKbps() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return actual_send_rate_kbps_;
}

void BcManager::SetBandwidthAgressiveLevel(int level) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (level > 4 || level < 0) {
    Trace::Add(kTraceStateInfo, kTraceVideo, -1, "SetBandwidthAgressiveLevel out of bounds, value %d.",
               level);
    return;
  }
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "SetBandwidthAgressiveLevel to %d.", level);
  aggressive_level_ = level;
}

int BcManager::SetBroadcastMinBitrate(int kbps) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "Set broadcast min br to %d.", kbps);
  broadcast_min_kbps_ = kbps;
  return 0;
}

void BcManager::SetActualSendBitrate(int a, int b) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (a >= 0) actual_send_bitrates_[0] = a;
  if (b >= 0) actual_send_bitrates_[1] = b;
}

int BcManager::GetSendTargetBitRate() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  if (estimate_cap_kbps_ > 0) return std::min(estimate_cap_kbps_, aggregated_max_target_kbps_);
  return aggregated_max_target_kbps_;
}

void BcManager::GetBweStatistics(int* lossPercent, int* rttMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  bool any_loss = false;
  for (const BackChannel& bc : records_) any_loss = any_loss || (bc.active && bc.raw_loss > 0);
  if (lossPercent) *lossPercent = any_loss ? static_cast<int>(100 * chosen_loss_) : 0;
  if (rttMs) *rttMs = rtt_avg_;
}

void BcManager::SetAudioRateControl(bool enable) {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  audio_control_enabled_ = enable;
}

int BcManager::AudioBitrate() const {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  return audio_.bitrate;
}

void BcManager::AudioRateControl(int videoRateKbps, bool force) {
  int bitrate;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    if (engine_mode() != 1 || ParameterOn("che.audio.audienceMode")) return;
    const int64_t now = clock_->TimeInMilliseconds();
    const bool recent_decrease =
        chosen_ramp_done_ && last_decrease_ms_ >= 0 && now - last_decrease_ms_ <= 40000;
    const bool calm = (!audio_.below_minimum && !recent_decrease) || !audio_control_enabled_;
    bc_rules::AudioRateStep(calm, aggregated_target_kbps_, videoRateKbps, force, &audio_);
    bitrate = audio_.bitrate;
  }
  if (config_) config_->SetAudioTargetBitrate(bitrate);
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "audio cc ctrl br to be %d", bitrate);
}

void BcManager::OnNetworkStateChange(bool restored, int rateKbps) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    reduced_ = !restored;
    if (!restored) {
      last_decrease_ms_ = clock_->TimeInMilliseconds();
      chosen_ramp_done_ = true;
    }
  }
  if (!restored) AudioRateControl(rateKbps, true);
  if (config_) config_->NetworkStateChanged(restored, rateKbps);
}

void BcManager::ZeroStatisticCounters() {
  std::lock_guard<std::recursive_mutex> lock(lock_a_);
  target_sum_ = estimate_sum_ = 0;
  encoded_frames_ = 0;
}

void BcManager::GetStatistics(BcStatistics& statistics) {
  int average_target;
  bool reduced;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_a_);
    const int frames = encoded_frames_ > 0 ? encoded_frames_ : 1;
    average_target = static_cast<int>(target_sum_ / frames);
    statistics.value[0] = average_target;
    statistics.value[1] = static_cast<int32_t>(estimate_sum_ / frames);
    statistics.value[2] = max_rtt_;
    statistics.value[3] = max_loss_percent_;
    statistics.value[4] = min_fec_level_;
    const bool live = engine_mode() == 1;
    statistics.value[5] = live ? low_count_ : 0;
    statistics.value[6] = live ? low_time_ms_ : 0;
    BcManager::ZeroStatisticCounters();
    max_rtt_ = max_loss_percent_ = 0;
    min_fec_level_ = fec_level_;
    low_count_ = low_time_ms_ = 0;
    reduced = reduced_;
  }
  AudioRateControl(average_target, reduced);
}

}  // namespace TavroRTC
