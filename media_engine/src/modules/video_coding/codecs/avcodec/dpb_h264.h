// The H.264 parser's model of the reference pictures a decoder would hold:
// numbers, frame ids and decodable-slice masks, no samples.
#pragma once

#include <memory>

#include "modules/video_coding/codecs/avcodec/picture_h264.h"

namespace TavroRTC {

class ParserH264;

class DpbH264 {
 public:
  static constexpr int kMaxStored = 16;
  static constexpr int kMaxUnused = 32;
  using Picture = std::shared_ptr<PictureH264>;

  explicit DpbH264(ParserH264* parser) : parser_(parser) {}

  Picture PopUnused();
  void PushUnused(Picture* picture);
  void InsertFrame(Picture* picture);
  void RemoveFrame(int long_term_frame_idx, int frame_num);
  void Flush();
  void UpdateFrameNumWrap();
  int CheckFrameNum();
  void StoreCurrentPicture();

  // Stored pictures are contiguous from slot 0; the slot after the last
  // possible one stays empty.
  const Picture& stored(int i) const { return stored_[i]; }
  int StoredCount() const;
  int last_frame_num() const { return last_frame_num_; }
  int unused_num() const { return unused_num_; }

 private:
  void RemoveAt(int slot);
  int Capacity() const;  // num_ref_frames of the active SPS, 0 without one

  ParserH264* parser_;
  Picture stored_[kMaxStored + 1];
  Picture unused_[kMaxUnused + 1];
  int unused_num_ = 0;
  int last_frame_num_ = -1;
};

}  // namespace TavroRTC
