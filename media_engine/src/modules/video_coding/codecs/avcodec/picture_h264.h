// What the H.264 parser keeps of a reference picture: its numbers, the id the
// sender gave it and which of its slices were decodable.
#pragma once

#include <cstdint>

namespace TavroRTC {

struct PictureH264 {
  bool long_term = false;
  uint32_t decodable_mask = 0;  // bit k: slice position k was decodable
  int frame_num = -1;
  int FrameNumWrap = -1;
  int poc = -1;
  int long_term_frame_idx = -1;  // also LongTermPicNum
  uint32_t frame_id = static_cast<uint32_t>(-1);

  void Reset() { *this = PictureH264(); }
};

}  // namespace TavroRTC
