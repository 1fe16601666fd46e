#include "modules/rtp_rtcp/source/vp8_partition_aggregator.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

Vp8PartitionAggregator::Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation,
                                               size_t first_partition_idx, size_t last_partition_idx) {
  TAVRO_CHECK_LE(first_partition_idx, last_partition_idx);
  TAVRO_CHECK_LT(last_partition_idx, static_cast<size_t>(fragmentation.fragmentationVectorSize));
  for (size_t i = first_partition_idx; i <= last_partition_idx; ++i) {
    sizes_.push_back(fragmentation.fragmentationLength[i]);
  }
}

void Vp8PartitionAggregator::SetPriorMinMax(int min_size, int max_size) {
  TAVRO_CHECK_GE(min_size, 0);
  TAVRO_CHECK_GE(max_size, min_size);
  prior_min_ = min_size;
  prior_max_ = max_size;
}

Vp8PartitionAggregator::ConfigVec Vp8PartitionAggregator::FindOptimalConfiguration(size_t max_size,
                                                                                   size_t penalty) {
  const size_t n = sizes_.size();
  ConfigVec best(n, 0);
  for (size_t i = 0; i < n; ++i) best[i] = i;  // one packet each always fits
  long long best_cost = LLONG_MAX;
  // Runs are short (a VP8 frame has at most 9 partitions): try every
  // grouping; bit i set starts a new packet before partition i + 1.
  const uint32_t groupings = n > 1 ? (1u << (n - 1)) : 1u;
  ConfigVec config(n);
  for (uint32_t g = 0; g < groupings; ++g) {
    size_t packet = 0;
    size_t current = 0;
    bool fits = true;
    long long min_size = prior_min_ >= 0 ? prior_min_ : LLONG_MAX;
    long long max_size_seen = prior_max_ >= 0 ? prior_max_ : 0;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0 && (g & (1u << (i - 1)))) {
        min_size = std::min<long long>(min_size, static_cast<long long>(current));
        max_size_seen = std::max<long long>(max_size_seen, static_cast<long long>(current));
        ++packet;
        current = 0;
      }
      current += sizes_[i];
      if (current > max_size) fits = false;
      config[i] = packet;
    }
    if (!fits) continue;
    min_size = std::min<long long>(min_size, static_cast<long long>(current));
    max_size_seen = std::max<long long>(max_size_seen, static_cast<long long>(current));
    const long long cost =
        static_cast<long long>(penalty) * static_cast<long long>(packet + 1) + (max_size_seen - min_size);
    if (cost < best_cost) {
      best_cost = cost;
      best = config;
    }
  }
  size_vector_ = best;
  return best;
}

void Vp8PartitionAggregator::ComputeMinMaxSize(const ConfigVec& config, int* min_size,
                                               int* max_size) const {
  if (*min_size < 0) *min_size = INT_MAX;
  if (*max_size < 0) *max_size = 0;
  size_t i = 0;
  while (i < config.size()) {
    int packet = 0;
    const size_t index = config[i];
    while (i < config.size() && config[i] == index) packet += static_cast<int>(sizes_[i++]);
    if (packet < *min_size) *min_size = packet;
    if (packet > *max_size) *max_size = packet;
  }
}

size_t Vp8PartitionAggregator::CalcNumberOfFragments(size_t large_partition_size,
                                                     size_t max_payload_size, size_t penalty,
                                                     int min_size, int max_size) {
  TAVRO_CHECK_GT(max_payload_size, 0u);
  TAVRO_CHECK_GT(large_partition_size, 0u);
  const size_t least = (large_partition_size + max_payload_size - 1) / max_payload_size;
  if (min_size < 0 || max_size < 0) return least;
  TAVRO_CHECK_LE(static_cast<size_t>(max_size), max_payload_size);
  TAVRO_CHECK_LE(min_size, max_size);
  const size_t most = min_size > 0
                          ? (large_partition_size + static_cast<size_t>(min_size) - 1) / static_cast<size_t>(min_size)
                          : least;
  size_t best = least;
  long long best_cost = LLONG_MAX;
  for (size_t n = least; n <= most; ++n) {
    const size_t f = (large_partition_size + n - 1) / n;
    if (f > max_payload_size) continue;
    long long cost = static_cast<long long>(n * penalty);
    if (f < static_cast<size_t>(min_size)) {
      cost += min_size - static_cast<long long>(f);
    } else if (f > static_cast<size_t>(max_size)) {
      cost += static_cast<long long>(f) - max_size;
    }
    if (cost < best_cost) {
      best_cost = cost;
      best = n;
    }
  }
  TAVRO_CHECK_GT(best, 0u);
  return best;
}

}  // namespace TavroRTC
