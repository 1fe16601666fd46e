#include "transient/wpd_tree.h"

#include <cmath>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

WPDNode::WPDNode(size_t length, const float* coefficients, size_t coefficients_length)
    : length_(length),
      data_(new float[2 * length + 1]()),
      filter_(FIRFilter::Create(coefficients, coefficients_length, 2 * length + 1)) {
  TAVRO_CHECK(length > 0 && coefficients != nullptr && coefficients_length > 0);
}

int WPDNode::SetData(const float* data, size_t length) {
  if (data == nullptr || length != length_) return -1;
  std::memcpy(data_.get(), data, sizeof(float) * length);
  return 0;
}

int WPDNode::UpdateFromParent(const float* parent, size_t parent_length) {
  if (parent == nullptr || parent_length / 2 != length_) return -1;
  filter_->Filter(parent, parent_length, data_.get());
  // Keep the odd outputs, as absolute values.
  for (size_t i = 0; i < length_; ++i) data_[i] = std::fabs(data_[2 * i + 1]);
  return 0;
}

WPDTree::WPDTree(size_t data_length, const float* high_pass, const float* low_pass,
                 size_t coefficients_length, int levels)
    : levels_(levels), num_nodes_((1 << (levels + 1)) - 1) {
  TAVRO_CHECK(levels > 0 && high_pass != nullptr && low_pass != nullptr);
  TAVRO_CHECK(data_length > (static_cast<size_t>(1) << levels));
  nodes_.reset(new std::unique_ptr<WPDNode>[num_nodes_ + 1]);
  const float root_coefficient = 1.f;
  nodes_[1].reset(new WPDNode(data_length, &root_coefficient, 1));
  for (int level = 0; level < levels; ++level) {
    for (int k = 1 << level; k < (1 << (level + 1)); ++k) {
      const size_t child_length = nodes_[k]->length() / 2;
      nodes_[2 * k].reset(new WPDNode(child_length, low_pass, coefficients_length));
      nodes_[2 * k + 1].reset(new WPDNode(child_length, high_pass, coefficients_length));
    }
  }
}

int WPDTree::UpdateTree(const float* data, size_t length) {
  if (nodes_[1]->SetData(data, length) != 0) return -1;
  for (int level = 0; level < levels_; ++level) {
    for (int k = 1 << level; k < (1 << (level + 1)); ++k) {
      if (nodes_[2 * k]->UpdateFromParent(nodes_[k]->data(), nodes_[k]->length()) != 0) return -1;
      if (nodes_[2 * k + 1]->UpdateFromParent(nodes_[k]->data(), nodes_[k]->length()) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

WPDNode* WPDTree::GetNode(int level, int index) {
  if (level < 0 || level > levels_ || index < 0 || index >= (1 << level)) return nullptr;
  return nodes_[(1 << level) + index].get();
}

}  // namespace TavroRTC
