#include "core_service/codec/AVDispatcher.h"

#include <algorithm>
#include <cstring>

#include "base/time_helpers.h"
#include "core_service/codec/CodecLog.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace tavro {
namespace Corvel2 {

namespace {

// Frames closer than this are taken to have arrived in a bunch.
constexpr int64_t kMinFrameGapMs = 16;
// Pictures held back for their presentation time, at most.
constexpr size_t kMaxPendingVideo = 32;
constexpr int64_t kVideoPacketDurationMs = 16;
// Spare video records kept: the pending ones come back a few at a time.
constexpr size_t kMaxSpareRecords = 4;
// A given presentation time this far before the latest is a reordered
// picture; further back, a new time line.
constexpr int64_t kReorderWindowMs = 1000;

// Copies size bytes into a padded buffer owned by pkt.
bool fillPacket(AVPacket* pkt, const uint8_t* data, int32_t size) {
  if (!pkt || !data || size <= 0) return false;
  auto* buf = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size) + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!buf) return false;
  std::memcpy(buf, data, static_cast<size_t>(size));
  std::memset(buf + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  if (av_packet_from_data(pkt, buf, size) < 0) {
    av_free(buf);
    return false;
  }
  return true;
}

AVChannelLayout audioLayout(int32_t channels) {
  AVChannelLayout layout{};
  if (channels <= 1) {
    layout = AV_CHANNEL_LAYOUT_MONO;
  } else if (channels == 2) {
    layout = AV_CHANNEL_LAYOUT_STEREO;
  } else {
    av_channel_layout_default(&layout, channels);
  }
  return layout;
}

}  // namespace

AVDispatcher::AVDispatcher(uint32_t uid, std::shared_ptr<std::vector<AVIO*>> nodes)
    : uid_(uid), nodes_(std::move(nodes)), clock_([] { return base::tick_ms(); }) {}

AVDispatcher::~AVDispatcher() = default;

int64_t AVDispatcher::now() const { return static_cast<int64_t>(clock_()); }

std::shared_ptr<AVData> AVDispatcher::takeRecord() {
  if (spare_.empty()) return std::make_shared<AVData>();
  std::shared_ptr<AVData> d = std::move(spare_.back());
  spare_.pop_back();
  return d;
}

void AVDispatcher::recycle(std::shared_ptr<AVData> record) {
  if (!record || record.use_count() != 1 || spare_.size() >= kMaxSpareRecords) return;
  record->reset();
  spare_.push_back(std::move(record));
}

void AVDispatcher::pushToNodes(AVData* d) {
  for (AVIO* node : *nodes_) node->Push(d);
}

void AVDispatcher::pushVideo(AVData* d) {
  AVPacket* p = d->packet;
  if (last_pushed_dts_ >= 0 && p->dts <= last_pushed_dts_) {
    p->dts = last_pushed_dts_ + 1;
    // A given presentation time stays: a reordering stream's pictures are
    // shown before they are decoded, which the file's offsets carry.
    if (!given_pts_ && p->pts < p->dts) p->pts = p->dts;
  }
  // A picture shown at the next one's arrival, the last of a stream has
  // none: it is not shown together with the one before it.
  if (!given_pts_ && last_pushed_pts_ >= 0 && p->pts == last_pushed_pts_) {
    p->pts = last_pushed_pts_ + std::max<int64_t>(1, p->dts - last_pushed_dts_);
  }
  last_pushed_dts_ = p->dts;
  last_pushed_pts_ = p->pts;
  last_pushed_shown_ = d->shown;
  pushToNodes(d);
}

void AVDispatcher::DispatchAudio(int32_t codecType, int32_t channels, const uint8_t* data,
                                 int32_t size, int64_t ts_ms) {
  if (codecType != CODEC_TYPE_AAC && codecType != CODEC_TYPE_AAC_DATA &&
      codecType != CODEC_TYPE_RAW_AUDIO) {
    CODEC_LOG(INFO_LOG, " DispatchAudio can not dispatch type %d", codecType);
    return;
  }
  if (ts_ms <= 0) ts_ms = now();
  const AVChannelLayout layout = audioLayout(channels);

  AVData d;
  if (codecType == CODEC_TYPE_RAW_AUDIO) {
    audio_seen_ = true;
    // A frame needs at least one channel and one whole sample.
    if (channels < 1 || !data || size <= 0) return;
    const int n = size / (2 * channels);
    if (n <= 0) return;
    d.frame = av_frame_alloc();
    if (!d.frame) return;
    d.frame->format = AV_SAMPLE_FMT_S16;
    if (av_channel_layout_copy(&d.frame->ch_layout, &layout) < 0) return;
    d.frame->nb_samples = n;
    d.frame->sample_rate = n * 100;  // a record lasts 10 ms
    d.frame->pts = ts_ms;
    if (av_frame_get_buffer(d.frame, 0) < 0) return;
    std::memcpy(d.frame->data[0], data, static_cast<size_t>(n) * channels * 2);
  } else {
    audio_seen_ = true;
    if (codecType == CODEC_TYPE_AAC) {
      d.packet = av_packet_alloc();
      if (!fillPacket(d.packet, data, size)) return;
      d.packet->pts = ts_ms;
      d.packet->dts = ts_ms;
    } else {
      // Borrowed: valid until this call returns.
      d.data = data;
      d.size = size;
    }
    d.pts = ts_ms;
    d.param.codec_type = AVMEDIA_TYPE_AUDIO;
    d.param.codec_id = codecIdOf(codecType);
    d.param.format = AV_SAMPLE_FMT_S16;
    d.param.bit_rate = 128000;
    d.param.sample_rate = 48000;
    d.param.channels = channels;
    d.param.channel_layout = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
  }
  d.codecType = codecType;
  d.sid = uid_;
  d.extra_event = EXTRA_EVENT_NONE;
  d.time_base = AVRational{1, 1000};
  pushToNodes(&d);
}

void AVDispatcher::DispatchVideo(int32_t codecType, const uint8_t* data, int32_t size,
                                 IAVPictureType pictureType, int32_t rotation, int32_t width,
                                 int32_t height, int64_t ts_ms, int64_t presentation_ms) {
  if (static_cast<uint32_t>(codecType) > 98) {
    CODEC_LOG(INFO_LOG, " DispatchVideo can not dispatch type %d", codecType);
    return;
  }
  video_seen_ = true;
  std::shared_ptr<AVData> d = takeRecord();
  if (!d->frame) d->frame = av_frame_alloc();
  if (!d->packet) d->packet = av_packet_alloc();
  if (!d->frame || !fillPacket(d->packet, data, size)) return;
  setPictureTypeSideData(d->packet, pictureType);

  if (pictureType == IAV_PICTURE_TYPE_I) {
    d->packet->flags |= AV_PKT_FLAG_KEY;
    MyCodecParam p;
    p.codec_type = AVMEDIA_TYPE_VIDEO;
    p.codec_id = codecIdOf(codecType);
    p.format = AV_PIX_FMT_YUV420P;
    p.bit_rate = 1000000;
    p.width = width;
    p.height = height;
    d->param = p;
    key_stream_ = p;
  } else {
    d->param = key_stream_;
  }

  d->codecType = codecType;
  if (ts_ms > 0) {
    d->packet->pts = ts_ms;
    d->packet->dts = ts_ms;
    d->pts = ts_ms;
  } else {
    d->packet->pts = now();
    d->packet->dts = d->packet->pts;
    d->pts = now();
  }
  const bool may_reorder = codecType == CODEC_TYPE_H264 || codecType == CODEC_TYPE_H265;
  if (presentation_ms >= 0 && (may_reorder || keep_given_)) {
    d->shown = presentation_ms;
    if (!given_pts_ && last_shown_ >= 0 && presentation_ms < last_shown_ &&
        last_shown_ - presentation_ms <= kReorderWindowMs) {
      // From here on the given times, moved as far as the derived time of
      // the last picture written lies after its given one: every picture
      // still to come is shown after it, and the time line stays as late.
      given_pts_ = true;
      if (last_pushed_shown_ >= 0) shown_shift_ = std::max<int64_t>(0, last_pushed_pts_ - last_pushed_shown_);
      for (const auto& f : pending_) {
        if (f->shown >= 0) f->packet->pts = f->shown + shown_shift_;
      }
    }
    last_shown_ = std::max(last_shown_, presentation_ms);
    if (given_pts_) d->packet->pts = presentation_ms + shown_shift_;
  }
  d->packet->duration = kVideoPacketDurationMs;
  d->rotation = rotation;
  d->width = width;
  d->height = height;
  d->sid = uid_;
  d->extra_event = EXTRA_EVENT_NONE;
  d->time_base = AVRational{1, 1000};

  repairAndFlush(d.get(), codecType, pictureType);

  pending_.push_back(d);
  last_video_ts_ = d->packet->dts;
  // A stream of pictures that are neither I nor P never flushes the queue:
  // past the bound the oldest goes on as it is.
  while (pending_.size() > kMaxPendingVideo) {
    std::shared_ptr<AVData> f = std::move(pending_.front());
    pending_.pop_front();
    pushVideo(f.get());
    recycle(std::move(f));
  }
}

void AVDispatcher::repairAndFlush(AVData* d, int32_t codecType, IAVPictureType pictureType) {
  if (pending_.empty()) return;
  std::shared_ptr<AVData> prev = pending_.back();
  AVPacket* pp = prev->packet;

  // Bunched arrival: move the previous frame back in time.
  if (d->packet->dts - pp->dts <= kMinFrameGapMs) {
    pending_.pop_back();
    if (pending_.empty()) {
      if (last_video_ts_ >= 1) {
        frame_interval_ = (frame_interval_ + d->packet->dts - last_video_ts_) / 2;
      }
      if (!given_pts_) pp->pts -= frame_interval_;
      pp->dts -= frame_interval_;
    } else {
      AVPacket* before = pending_.back()->packet;
      const int64_t m = (before->dts + pp->dts) / 2;
      pp->dts = m;
      if (!given_pts_) before->pts = m;
    }
    pending_.push_back(prev);
  }

  // H.264/H.265 may reorder: a frame is presented when the next one arrives.
  if (!given_pts_ && (codecType == CODEC_TYPE_H264 || codecType == CODEC_TYPE_H265)) pp->pts = d->packet->pts;

  if (pictureType != IAV_PICTURE_TYPE_I && pictureType != IAV_PICTURE_TYPE_P) return;
  // pending_ still holds prev (pp stays valid); let go so it can be reused.
  prev.reset();
  while (!pending_.empty()) {
    std::shared_ptr<AVData> f = std::move(pending_.front());
    pending_.pop_front();
    if (!given_pts_ && f->packet->pts != pp->pts) std::swap(f->packet->pts, pp->pts);
    pushVideo(f.get());
    recycle(std::move(f));
  }
}

void AVDispatcher::StopStream(int32_t kind) {
  switch (kind) {
    case 0:
      return;
    case EXTRA_EVENT_AUDIO_STOPPED:
      if (!audio_seen_) return;
      break;
    case EXTRA_EVENT_VIDEO_STOPPED:
      key_stream_.codec_id = 0;
      if (!video_seen_) return;
      flushPending();
      break;
    default:
      flushPending();
      break;
  }
  AVData d;
  d.sid = uid_;
  d.extra_event = kind;
  pushToNodes(&d);
}

// The pictures held for the next one belong before the end of their stream:
// kept, the last of a stay would open the next stay's file.
void AVDispatcher::flushPending() {
  while (!pending_.empty()) {
    std::shared_ptr<AVData> f = std::move(pending_.front());
    pending_.pop_front();
    pushVideo(f.get());
    recycle(std::move(f));
  }
}

void AVDispatcher::Split() {
  AVData d;
  d.sid = uid_;
  d.extra_event = EXTRA_EVENT_SPLIT;
  pushToNodes(&d);
}

namespace {

// Facades without a node (never built, or already cleaned up) are left out.
std::shared_ptr<std::vector<AVIO*>> nodesOf(const std::vector<IAVIO*>& facades) {
  auto nodes = std::make_shared<std::vector<AVIO*>>();
  for (IAVIO* f : facades) {
    if (f && f->node()) nodes->push_back(f->node());
  }
  return nodes;
}

}  // namespace

IAVDispatcher::IAVDispatcher(uint32_t uid, IAVIO* node)
    : impl_(std::make_unique<AVDispatcher>(uid, nodesOf({node}))) {}

IAVDispatcher::IAVDispatcher(uint32_t uid, const std::vector<IAVIO*>& nodes)
    : impl_(std::make_unique<AVDispatcher>(uid, nodesOf(nodes))) {}

IAVDispatcher::~IAVDispatcher() = default;

void IAVDispatcher::DispatchVideo(int32_t codecType, const uint8_t* data, int32_t size,
                                  IAVPictureType pictureType, int32_t rotation, int32_t width,
                                  int32_t height, int64_t ts_ms, int64_t presentation_ms) {
  impl_->DispatchVideo(codecType, data, size, pictureType, rotation, width, height, ts_ms, presentation_ms);
}

void IAVDispatcher::DispatchAudio(int32_t codecType, int32_t channels, const uint8_t* data,
                                  int32_t size, int64_t ts_ms) {
  impl_->DispatchAudio(codecType, channels, data, size, ts_ms);
}

void IAVDispatcher::StopStream(int32_t kind) { impl_->StopStream(kind); }

void IAVDispatcher::Split() { impl_->Split(); }

void IAVDispatcher::setClock(DispatcherClock clock) { impl_->setClock(std::move(clock)); }

void IAVDispatcher::keepGivenTimes() { impl_->keepGivenTimes(); }

}  // namespace Corvel2
}  // namespace tavro
