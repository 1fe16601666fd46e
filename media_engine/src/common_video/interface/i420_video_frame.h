// The media engine's one picture type: planar YUV 4:2:0 with its time stamps
// and the per-frame fields that travel with it.
#pragma once

#include <cstdint>
#include <memory>

#include "common_video/interface/plane.h"

namespace TavroRTC {

enum PlaneType {
  kYPlane = 0,
  kUPlane = 1,
  kVPlane = 2,
  kNumOfPlanes = 3,
};

class I420VideoFrame {
 public:
  I420VideoFrame();
  virtual ~I420VideoFrame();
  I420VideoFrame(const I420VideoFrame&) = delete;
  I420VideoFrame& operator=(const I420VideoFrame&) = delete;

  // A plain frame is not reference counted: both assert.
  virtual int32_t AddRef();
  virtual int32_t Release();

  virtual int CreateEmptyFrame(int width, int height, int stride_y, int stride_u,
                               int stride_v);
  // The strides describe the caller's bytes; a Y stride that is not a
  // multiple of 16 is copied row by row into the rounded layout.
  virtual int CreateFrame(int size_y, const uint8_t* buffer_y, int size_u,
                          const uint8_t* buffer_u, int size_v, const uint8_t* buffer_v,
                          int width, int height, int stride_y, int stride_u, int stride_v);
  // Shows the caller's planes without copying them: `keeper` holds them
  // alive and unchanged while any frame shows them (a swap passes them on).
  // They are read-only: a plane's first writable buffer() copies it. The Y
  // stride must be a multiple of 16 (as CreateFrame keeps); -1 and nothing
  // changed otherwise.
  int ShareFrame(int width, int height, const uint8_t* buffer_y, int stride_y,
                 const uint8_t* buffer_u, int stride_u, const uint8_t* buffer_v, int stride_v,
                 const std::shared_ptr<const void>& keeper);
  // The keeper of planes that ShareFrame shows, while all three still show
  // them; null once any plane holds bytes of its own.
  std::shared_ptr<const void> SharedPlanesKeeper() const;
  // stream_index stays the destination's own.
  virtual int CopyFrame(const I420VideoFrame& source);
  virtual void SwapFrame(I420VideoFrame* other);
  // What a picture carries besides its planes (stream index included), from
  // `source`.
  void CopyStamps(const I420VideoFrame& source);
  virtual void PadStride();

  virtual uint8_t* buffer(PlaneType type);
  virtual const uint8_t* buffer(PlaneType type) const;
  virtual int32_t allocated_size(PlaneType type) const;
  virtual int32_t stride(PlaneType type) const;

  virtual int set_width(int width);
  virtual int set_height(int height);
  virtual int32_t width() const { return width_; }
  virtual int32_t height() const { return height_; }
  virtual void set_timestamp(uint32_t timestamp) { timestamp_ = timestamp; }
  virtual uint32_t timestamp() const { return timestamp_; }
  virtual void set_render_time_ms(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  virtual int64_t render_time_ms() const { return render_time_ms_; }
  virtual void set_rotation(int rotation) { rotation_ = rotation; }
  virtual int32_t rotation() const { return rotation_; }

  virtual bool IsZeroSize() const;
  virtual void ResetSize();
  virtual void* texture_handle() const { return nullptr; }
  virtual int VerifyDimensions(int width, int height, int stride_y, int stride_u,
                               int stride_v) const;

  int64_t origin_time_ms() const { return origin_time_ms_; }
  void set_origin_time_ms(int64_t ms) { origin_time_ms_ = ms; }
  int32_t frame_type() const { return frame_type_; }
  void set_frame_type(int32_t type) { frame_type_ = type; }
  int32_t stream_index() const { return stream_index_; }
  void set_stream_index(int32_t index) { stream_index_ = index; }
  int32_t texture_id() const { return texture_id_; }
  void set_texture_id(int32_t id) { texture_id_ = id; }
  int32_t aux_kind() const { return aux_kind_; }
  void set_aux_kind(int32_t kind) { aux_kind_ = kind; }
  void* aux_handle() const { return aux_handle_; }
  void set_aux_handle(void* handle) { aux_handle_ = handle; }
  // A picture the decoder gave up at the stream's end.
  bool held_back() const { return held_back_; }
  void set_held_back(bool held) { held_back_ = held; }
  const float* transform_matrix() const { return transform_matrix_; }
  void set_transform_matrix(const float matrix[16]);

 private:
  Plane* GetPlane(PlaneType type);
  const Plane* GetPlane(PlaneType type) const;

  int64_t origin_time_ms_ = 0;
  Plane y_plane_;
  Plane u_plane_;
  Plane v_plane_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  uint32_t timestamp_ = 0;
  int64_t render_time_ms_ = 0;
  int32_t rotation_ = 0;
  int32_t frame_type_ = 0;
  int32_t stream_index_ = -1;
  int32_t texture_id_ = 0;
  int32_t aux_kind_ = 11;
  void* aux_handle_ = nullptr;
  bool held_back_ = false;
  float transform_matrix_[16];
};

}  // namespace TavroRTC
