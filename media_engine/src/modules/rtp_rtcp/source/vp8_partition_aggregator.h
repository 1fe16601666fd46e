// Chooses how a run of small VP8 partitions is grouped into packets: the
// grouping (contiguous, in order) of least cost, a penalty per packet plus
// the spread between the smallest and largest packet.
#pragma once

#include <cstddef>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"

namespace TavroRTC {

class Vp8PartitionAggregator {
 public:
  typedef std::vector<size_t> ConfigVec;

  Vp8PartitionAggregator(const RTPFragmentationHeader& fragmentation, size_t first_partition_idx,
                         size_t last_partition_idx);

  void SetPriorMinMax(int min_size, int max_size);
  // One packet index per partition of the run, non-decreasing.
  ConfigVec FindOptimalConfiguration(size_t max_size, size_t penalty);
  void ComputeMinMaxSize(const ConfigVec& config, int* min_size, int* max_size) const;
  static size_t CalcNumberOfFragments(size_t large_partition_size, size_t max_payload_size,
                                      size_t penalty, int min_size, int max_size);

 private:
  std::vector<size_t> sizes_;
  ConfigVec size_vector_;
  int prior_min_ = -1;
  int prior_max_ = -1;
};

}  // namespace TavroRTC
