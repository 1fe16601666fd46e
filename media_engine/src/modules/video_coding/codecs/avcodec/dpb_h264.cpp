#include "modules/video_coding/codecs/avcodec/dpb_h264.h"

#include <utility>

#include "modules/video_coding/codecs/avcodec/parser_h264.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

DpbH264::Picture DpbH264::PopUnused() {
  Picture picture;
  if (unused_num_ > 0) {
    picture = std::move(unused_[--unused_num_]);
    picture->Reset();
  } else {
    picture = std::make_shared<PictureH264>();
  }
  return picture;
}

void DpbH264::PushUnused(Picture* picture) {
  if (!*picture) return;
  if (unused_num_ < kMaxUnused) {
    unused_[unused_num_++] = std::move(*picture);
  }
  picture->reset();
}

int DpbH264::StoredCount() const {
  int n = 0;
  while (n < kMaxStored && stored_[n]) ++n;
  return n;
}

int DpbH264::Capacity() const {
  const SpsH264* sps = parser_->FirstSps();
  if (sps == nullptr) return 0;
  return sps->num_ref_frames;
}

void DpbH264::RemoveAt(int slot) {
  Picture picture = std::move(stored_[slot]);
  for (int i = slot; i < kMaxStored; ++i) stored_[i] = std::move(stored_[i + 1]);
  stored_[kMaxStored].reset();
  PushUnused(&picture);
}

void DpbH264::RemoveFrame(int long_term_frame_idx, int frame_num) {
  for (int i = 0; i < kMaxStored && stored_[i]; ++i) {
    const PictureH264& p = *stored_[i];
    const bool match = p.long_term ? long_term_frame_idx != -1 &&
                                         p.long_term_frame_idx == long_term_frame_idx
                                   : frame_num != -1 && p.frame_num == frame_num;
    if (match) {
      RemoveAt(i);
      return;
    }
  }
}

void DpbH264::Flush() {
  for (int i = 0; i < kMaxStored; ++i) PushUnused(&stored_[i]);
  last_frame_num_ = -1;
}

void DpbH264::InsertFrame(Picture* picture) {
  const int n = Capacity();
  if (parser_->FirstSlice() == nullptr || n <= 0 || n > kMaxStored || !*picture) return;
  // A smaller num_ref_frames than before: pictures past the new end go.
  for (int i = n; i < kMaxStored; ++i) PushUnused(&stored_[i]);
  if (stored_[n - 1]) {
    for (int i = 0; i < n; ++i) {
      if (!stored_[i]->long_term) {
        RemoveFrame(-1, stored_[i]->frame_num);
        break;
      }
    }
  }
  const int frame_num = (*picture)->frame_num;
  if ((*picture)->long_term) {
    int slot = 0;
    while (slot < n && stored_[slot] && stored_[slot]->long_term &&
           stored_[slot]->long_term_frame_idx > (*picture)->long_term_frame_idx) {
      ++slot;
    }
    if (slot >= n) slot = n - 1;
    Picture dropped = std::move(stored_[n - 1]);
    PushUnused(&dropped);
    for (int i = n - 1; i > slot; --i) stored_[i] = std::move(stored_[i - 1]);
    stored_[slot] = std::move(*picture);
  } else {
    int slot = 0;
    while (slot < n && stored_[slot]) ++slot;
    if (slot >= n) {
      // Every slot holds a long-term picture: the one with the smallest
      // long_term_frame_idx (stored last) gives way; nothing goes past N - 1.
      slot = n - 1;
      PushUnused(&stored_[slot]);
    }
    stored_[slot] = std::move(*picture);
  }
  picture->reset();
  last_frame_num_ = frame_num;
}

void DpbH264::UpdateFrameNumWrap() {
  const SliceH264* first = parser_->FirstSlice();
  const SpsH264* sps = parser_->FirstSps();
  if (first == nullptr || sps == nullptr) return;
  for (int i = 0; i < kMaxStored && stored_[i]; ++i) {
    PictureH264& p = *stored_[i];
    p.FrameNumWrap = p.frame_num > first->frame_num ? p.frame_num - sps->MaxFrameNum : p.frame_num;
  }
}

int DpbH264::CheckFrameNum() {
  const SliceH264* first = parser_->FirstSlice();
  const SpsH264* sps = parser_->FirstSps();
  if (first == nullptr || sps == nullptr) return -1;
  ParserH264& ps = *parser_;
  if ((ps.last_height_ != 0 && ps.last_height_ != sps->height) ||
      (ps.last_width_ != 0 && ps.last_width_ != sps->width)) {
    bool has_i = false;
    for (const auto& slice : ps.slice_temp_) has_i = has_i || slice->slice_type == kSliceI;
    if (!has_i) {
      Trace::Add(kTraceDebug, kTraceVideo, 0, "Fail to parse: Wait for I frame to reinit. (%d)",
                 2662);
      return -1;
    }
    ps.ResetDpb();
  }
  const int f = first->frame_num;
  const int max = sps->MaxFrameNum;
  int l = last_frame_num_;
  if (f < l && static_cast<uint32_t>(int64_t{max} + f - l) > 30000u) {
    TAVRO_TRACE_DROPS("damaged bitstreams", kTraceWarning, kTraceVideo, 0,
                      "Idr miss, internal frn wrap around, reset. prevfrn (%d), cfrn (%u), maxfrn (%u)", l,
                      static_cast<uint32_t>(f), static_cast<uint32_t>(max));
    ps.ResetDpb();
    return 0;
  }
  if (first->idr) {
    ps.ResetDpb();
    return 0;
  }
  if (f == l) return -1;
  UpdateFrameNumWrap();
  if (f == l + 1 || f == (l + 1) % max) return 0;
  // Missing frame numbers become placeholder pictures that nothing can use.
  int base_poc = -1;
  bool have_base = false;
  for (int i = 0; i < kMaxStored && stored_[i]; ++i) {
    if (stored_[i]->poc > -1 && (!have_base || stored_[i]->poc > base_poc)) {
      base_poc = stored_[i]->poc;
      have_base = true;
    }
  }
  for (int guard = 0; guard <= max; ++guard) {
    l = (l + 1) % max;
    Picture gap = PopUnused();
    gap->frame_num = l;
    gap->FrameNumWrap = l;
    gap->poc = have_base ? static_cast<int>(static_cast<uint32_t>(base_poc) + 2u) : 0;
    base_poc = gap->poc;
    have_base = true;
    InsertFrame(&gap);
    PushUnused(&gap);  // kept by the pool when the list took none
    last_frame_num_ = l;
    if (l + 1 == f || (l + 1) % max == f) break;
  }
  UpdateFrameNumWrap();
  return 0;
}

void DpbH264::StoreCurrentPicture() {
  ParserH264& ps = *parser_;
  const SliceH264* first = ps.FirstSlice();
  const SpsH264* sps = ps.FirstSps();
  if (first == nullptr || sps == nullptr) return;
  const int n = sps->num_ref_frames;
  if (first->nal_ref_idc != 0 && n > 0 && ps.current_) {
    PictureH264& current = *ps.current_;
    // The flag tells about the last marked picture only: a picture marked
    // without operation 5 clears it, or every later POC would restart.
    ps.mmco5_ = false;
    if (first->idr) {
      if (first->long_term_reference_flag) {
        current.long_term = true;
        current.long_term_frame_idx = 0;
      }
    } else if (first->adaptive_ref_pic_marking_mode_flag) {
      for (const MmcoH264& op : first->mmco) {
        const int operation = op.memory_management_control_operation;
        if (operation == 0) break;
        const int pic_num_x = static_cast<int>(int64_t{first->frame_num} -
                                               (int64_t{op.difference_of_pic_nums_minus1} + 1));
        auto find = [this](auto match) {
          for (int i = 0; i < kMaxStored && stored_[i]; ++i) {
            if (match(*stored_[i])) return i;
          }
          return -1;
        };
        int slot = -1;
        switch (operation) {
          case 1:
            slot = find([&](const PictureH264& p) { return !p.long_term && p.FrameNumWrap == pic_num_x; });
            if (slot >= 0) RemoveAt(slot);
            break;
          case 2:
            slot = find([&](const PictureH264& p) {
              return p.long_term && p.long_term_frame_idx == op.long_term_pic_num;
            });
            if (slot >= 0) RemoveAt(slot);
            break;
          case 3:
            slot = find([&](const PictureH264& p) { return !p.long_term && p.FrameNumWrap == pic_num_x; });
            if (slot >= 0) {
              stored_[slot]->long_term = true;
              stored_[slot]->long_term_frame_idx = op.long_term_frame_idx;
            }
            break;
          case 4:
            for (int i = 0; i < kMaxStored && stored_[i];) {
              if (stored_[i]->long_term &&
                  stored_[i]->long_term_frame_idx >= op.max_long_term_frame_idx_plus1) {
                RemoveAt(i);
              } else {
                ++i;
              }
            }
            break;
          case 5:
            ps.mmco5_ = true;
            break;
          case 6:
            slot = find([&](const PictureH264& p) {
              return p.long_term && p.long_term_frame_idx == op.long_term_frame_idx;
            });
            if (slot >= 0) RemoveAt(slot);
            current.long_term = true;
            current.long_term_frame_idx = op.long_term_frame_idx;
            break;
          default:
            break;
        }
      }
    } else if (n <= kMaxStored && stored_[n - 1]) {
      for (int i = 0; i < n; ++i) {
        if (!stored_[i]->long_term) {
          RemoveAt(i);
          break;
        }
      }
    }
    InsertFrame(&ps.current_);
  }
  ps.last_width_ = sps->width;
  ps.last_height_ = sps->height;
}

}  // namespace TavroRTC
