#include "common_video/interface/i420_video_frame.h"

#include <algorithm>
#include <cstring>

#include "system_wrappers/interface/checks.h"

namespace TavroRTC {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A Y stride that is not a multiple of 16 is rounded up, and the chroma
// strides become half of it.
bool RoundStrides(int* stride_y, int* stride_u, int* stride_v) {
  if (*stride_y % 16 == 0) return false;
  *stride_y = (*stride_y + 15) / 16 * 16;
  *stride_u = *stride_y / 2;
  *stride_v = *stride_y / 2;
  return true;
}

// Copies `rows` rows of a caller plane (src_stride apart, src_size bytes in
// all) into `plane` laid out dst_stride apart; never reads past src_size and
// clears what the caller's bytes do not cover.
int CopyRows(Plane* plane, const uint8_t* src, int src_size, int src_stride, int dst_stride,
             int rows) {
  const int total = dst_stride * rows;
  if (plane->Allocate(total, dst_stride, total) < 0) return -1;
  uint8_t* dst = plane->buffer();
  memset(dst, 0, static_cast<size_t>(total));
  const int row_bytes = std::min(src_stride, dst_stride);
  for (int r = 0; r < rows; ++r) {
    const long offset = static_cast<long>(r) * src_stride;
    if (offset >= src_size) break;
    const int n = static_cast<int>(std::min<long>(row_bytes, src_size - offset));
    memcpy(dst + static_cast<long>(r) * dst_stride, src + offset, static_cast<size_t>(n));
  }
  return 0;
}

void PadRows(uint8_t* plane, int stride, int width, int rows) {
  if (width <= 0 || width >= stride) return;
  for (int r = 0; r < rows; ++r) {
    uint8_t* row = plane + static_cast<long>(r) * stride;
    memset(row + width, row[width - 1], static_cast<size_t>(stride - width));
  }
}

}  // namespace

I420VideoFrame::I420VideoFrame() { memcpy(transform_matrix_, kIdentity, sizeof(kIdentity)); }

I420VideoFrame::~I420VideoFrame() = default;

int32_t I420VideoFrame::AddRef() {
  TAVRO_ASSERT_AT(false, "false", __FILE__, __LINE__);
  return -1;
}

int32_t I420VideoFrame::Release() {
  TAVRO_ASSERT_AT(false, "false", __FILE__, __LINE__);
  return -1;
}

int I420VideoFrame::CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                                     int stride_v) {
  RoundStrides(&stride_y, &stride_u, &stride_v);
  if (VerifyDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  const int half_height = (height + 1) / 2;
  const int size_y = stride_y * height;
  const int size_u = stride_u * half_height;
  const int size_v = stride_v * half_height;
  if (y_plane_.Allocate(size_y, stride_y, size_y) < 0 ||
      u_plane_.Allocate(size_u, stride_u, size_u) < 0 ||
      v_plane_.Allocate(size_v, stride_v, size_v) < 0) {
    return -1;
  }
  width_ = width;
  height_ = height;
  timestamp_ = 0;
  render_time_ms_ = 0;
  origin_time_ms_ = 0;
  return 0;
}

int I420VideoFrame::CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                                const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                                int width, int height, int stride_y, int stride_u,
                                int stride_v) {
  const int src_stride_y = stride_y;
  const int src_stride_u = stride_u;
  const int src_stride_v = stride_v;
  const bool rounded = RoundStrides(&stride_y, &stride_u, &stride_v);
  if (size_y < 1 || size_u < 1 || size_v < 1 || buffer_y == nullptr || buffer_u == nullptr ||
      buffer_v == nullptr) {
    return -1;
  }
  if (VerifyDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  if (rounded) {
    // The caller's strides describe its bytes; relayout into the rounded ones.
    if (src_stride_y <= 0 || src_stride_u <= 0 || src_stride_v <= 0) return -1;
    const int half_height = (height + 1) / 2;
    if (CopyRows(&y_plane_, buffer_y, size_y, src_stride_y, stride_y, height) < 0 ||
        CopyRows(&u_plane_, buffer_u, size_u, src_stride_u, stride_u, half_height) < 0 ||
        CopyRows(&v_plane_, buffer_v, size_v, src_stride_v, stride_v, half_height) < 0) {
      return -1;
    }
  } else if (y_plane_.Copy(size_y, stride_y, buffer_y) < 0 ||
             u_plane_.Copy(size_u, stride_u, buffer_u) < 0 ||
             v_plane_.Copy(size_v, stride_v, buffer_v) < 0) {
    return -1;
  }
  width_ = width;
  height_ = height;
  return 0;
}

int I420VideoFrame::ShareFrame(int width, int height, const uint8_t* buffer_y, int stride_y,
                               const uint8_t* buffer_u, int stride_u, const uint8_t* buffer_v,
                               int stride_v, const std::shared_ptr<const void>& keeper) {
  if (buffer_y == nullptr || buffer_u == nullptr || buffer_v == nullptr || keeper == nullptr ||
      stride_y % 16 != 0) {
    return -1;
  }
  if (VerifyDimensions(width, height, stride_y, stride_u, stride_v) < 0) return -1;
  const int half_height = (height + 1) / 2;
  if (y_plane_.Share(stride_y * height, stride_y, buffer_y, keeper) < 0 ||
      u_plane_.Share(stride_u * half_height, stride_u, buffer_u, keeper) < 0 ||
      v_plane_.Share(stride_v * half_height, stride_v, buffer_v, keeper) < 0) {
    return -1;
  }
  width_ = width;
  height_ = height;
  return 0;
}

std::shared_ptr<const void> I420VideoFrame::SharedPlanesKeeper() const {
  const std::shared_ptr<const void>& keeper = y_plane_.keeper();
  if (!y_plane_.IsShared() || !u_plane_.IsShared() || !v_plane_.IsShared() ||
      u_plane_.keeper() != keeper || v_plane_.keeper() != keeper) {
    return nullptr;
  }
  return keeper;
}

int I420VideoFrame::CopyFrame(const I420VideoFrame& source) {
  const int result = CreateFrame(
      source.allocated_size(kYPlane), source.buffer(kYPlane), source.allocated_size(kUPlane),
      source.buffer(kUPlane), source.allocated_size(kVPlane), source.buffer(kVPlane),
      source.width(), source.height(), source.stride(kYPlane), source.stride(kUPlane),
      source.stride(kVPlane));
  if (result < 0) return result;
  const int32_t own_index = stream_index_;
  CopyStamps(source);
  stream_index_ = own_index;
  return 0;
}

void I420VideoFrame::CopyStamps(const I420VideoFrame& source) {
  timestamp_ = source.timestamp_;
  render_time_ms_ = source.render_time_ms_;
  origin_time_ms_ = source.origin_time_ms_;
  frame_type_ = source.frame_type_;
  stream_index_ = source.stream_index_;
  rotation_ = source.rotation_;
  texture_id_ = source.texture_id_;
  aux_kind_ = source.aux_kind_;
  aux_handle_ = source.aux_handle_;
  held_back_ = source.held_back_;
  memcpy(transform_matrix_, source.transform_matrix_, sizeof(transform_matrix_));
}

void I420VideoFrame::SwapFrame(I420VideoFrame* other) {
  y_plane_.Swap(other->y_plane_);
  u_plane_.Swap(other->u_plane_);
  v_plane_.Swap(other->v_plane_);
  std::swap(width_, other->width_);
  std::swap(height_, other->height_);
  std::swap(timestamp_, other->timestamp_);
  std::swap(render_time_ms_, other->render_time_ms_);
  std::swap(origin_time_ms_, other->origin_time_ms_);
  std::swap(frame_type_, other->frame_type_);
  std::swap(stream_index_, other->stream_index_);
  std::swap(rotation_, other->rotation_);
  std::swap(texture_id_, other->texture_id_);
  std::swap(aux_kind_, other->aux_kind_);
  std::swap(aux_handle_, other->aux_handle_);
  std::swap(held_back_, other->held_back_);
  std::swap(transform_matrix_, other->transform_matrix_);
}

void I420VideoFrame::PadStride() {
  if (width_ == stride(kYPlane) || IsZeroSize()) return;
  PadRows(buffer(kYPlane), stride(kYPlane), width_, height_);
  // Chroma counts its columns and rows rounded up, so an odd size pads after
  // the last real sample instead of over it.
  const int half_width = (width_ + 1) / 2;
  const int half_height = (height_ + 1) / 2;
  PadRows(buffer(kUPlane), stride(kUPlane), half_width, half_height);
  PadRows(buffer(kVPlane), stride(kVPlane), half_width, half_height);
}

uint8_t* I420VideoFrame::buffer(PlaneType type) { return GetPlane(type)->buffer(); }

const uint8_t* I420VideoFrame::buffer(PlaneType type) const { return GetPlane(type)->buffer(); }

int32_t I420VideoFrame::allocated_size(PlaneType type) const {
  return GetPlane(type)->allocated_size();
}

int32_t I420VideoFrame::stride(PlaneType type) const { return GetPlane(type)->stride(); }

int I420VideoFrame::set_width(int width) {
  // Plane strides read directly: a texture frame's stride() must not be reached.
  if (VerifyDimensions(width, height_, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()) <
      0)
    return -1;
  width_ = width;
  return 0;
}

int I420VideoFrame::set_height(int height) {
  if (VerifyDimensions(width_, height, y_plane_.stride(), u_plane_.stride(), v_plane_.stride()) <
      0)
    return -1;
  height_ = height;
  return 0;
}

bool I420VideoFrame::IsZeroSize() const {
  return y_plane_.IsZeroSize() && u_plane_.IsZeroSize() && v_plane_.IsZeroSize();
}

void I420VideoFrame::ResetSize() {
  y_plane_.ResetSize();
  u_plane_.ResetSize();
  v_plane_.ResetSize();
}

int I420VideoFrame::VerifyDimensions(int width, int height, int stride_y, int stride_u,
                                     int stride_v) const {
  const int half_width = (width + 1) / 2;
  if (width < 1 || height < 1 || stride_y < width || stride_u < half_width ||
      stride_v < half_width) {
    return -1;
  }
  return 0;
}

void I420VideoFrame::set_transform_matrix(const float matrix[16]) {
  memcpy(transform_matrix_, matrix, sizeof(transform_matrix_));
}

Plane* I420VideoFrame::GetPlane(PlaneType type) {
  return const_cast<Plane*>(static_cast<const I420VideoFrame*>(this)->GetPlane(type));
}

const Plane* I420VideoFrame::GetPlane(PlaneType type) const {
  switch (type) {
    case kYPlane:
      return &y_plane_;
    case kUPlane:
      return &u_plane_;
    case kVPlane:
      return &v_plane_;
    default:
      break;
  }
  TAVRO_ASSERT_AT(false, "false", __FILE__, __LINE__);
  return nullptr;
}

}  // namespace TavroRTC
