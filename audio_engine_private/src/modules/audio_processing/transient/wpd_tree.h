// Wavelet packet decomposition: a full binary tree of filtered, decimated
// absolute values, node 1 the root.
#pragma once

#include <cstddef>
#include <memory>

#include "transient/fir_filter.h"

namespace TavroRTC {

class WPDNode {
 public:
  WPDNode(size_t length, const float* coefficients, size_t coefficients_length);
  int SetData(const float* data, size_t length);
  int UpdateFromParent(const float* parent, size_t parent_length);
  const float* data() const { return data_.get(); }
  size_t length() const { return length_; }

 private:
  size_t length_;
  std::unique_ptr<float[]> data_;
  std::unique_ptr<FIRFilter> filter_;
};

class WPDTree {
 public:
  WPDTree(size_t data_length, const float* high_pass, const float* low_pass,
          size_t coefficients_length, int levels);
  int UpdateTree(const float* data, size_t length);
  WPDNode* GetNode(int level, int index);
  int levels() const { return levels_; }

 private:
  int levels_;
  int num_nodes_;
  std::unique_ptr<std::unique_ptr<WPDNode>[]> nodes_;
};

}  // namespace TavroRTC
