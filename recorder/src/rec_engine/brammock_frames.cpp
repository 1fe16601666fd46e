#include <cstdint>
#include <memory>
#include <type_traits>

#include "base/i420_planes.h"
#include "base/log.h"
#include "rec_engine/brammock.h"

namespace tavro {
namespace recording {

namespace {

const linuxsdk::uchar_t* bytes_of(const std::string& data) {
  return reinterpret_cast<const linuxsdk::uchar_t*>(data.data());
}

}  // namespace

mediaFrameCnt* Brammock::counter_of(uint32_t uid) {
  auto it = peers_.find(uid);
  return it == peers_.end() ? nullptr : &it->second;
}

void Brammock::on_audio_frame(const protocol::pcm_frame& f) {
  linuxsdk::AudioPcmFrame pcm(f.frame_ms, f.sample_rates, 160);
  pcm.channels_ = f.channels;
  pcm.sample_bits_ = f.bits;
  pcm.pcmBuf_ = bytes_of(f.data);
  pcm.pcmBufSize_ = static_cast<linuxsdk::uint_t>(f.data.size());
  pcm.samples_ = static_cast<linuxsdk::uint_t>(f.data.size() / 2);
  linuxsdk::AudioFrame frame;
  frame.type = linuxsdk::AUDIO_FRAME_RAW_PCM;
  frame.frame.pcm = &pcm;
  if (mediaFrameCnt* c = counter_of(f.uid)) ++c->pcmCnt;
  m_handler->audioFrameReceived(f.uid, &frame);
}

void Brammock::on_audio_frame(const protocol::aac_frame& f) {
  linuxsdk::AudioAacFrame aac(f.frame_ms);
  aac.aacBuf_ = bytes_of(f.data);
  aac.aacBufSize_ = static_cast<linuxsdk::uint_t>(f.data.size());
  aac.channels_ = f.channels;
  aac.bitrate_ = f.bitrate;
  linuxsdk::AudioFrame frame;
  frame.type = linuxsdk::AUDIO_FRAME_AAC;
  frame.frame.aac = &aac;
  m_handler->audioFrameReceived(f.uid, &frame);
}

// Plane pointers are computed from the strides the service sends; a
// picture whose bytes cannot hold those planes would make the customer
// read past the packet, so it is dropped.
template <class Yuv>
void Brammock::deliver_yuv(const Yuv& f, int rotation, bool counted) {
  const uint32_t height = f.height;
  const uint64_t chroma_rows = base::i420_chroma_rows(height);
  const uint32_t u_offset = static_cast<uint32_t>(f.ystride) * height;
  const uint32_t v_offset = u_offset + static_cast<uint32_t>(f.ustride * chroma_rows);
  const uint64_t need_u = static_cast<uint64_t>(u_offset) + f.ustride * chroma_rows;
  const uint64_t need_v = static_cast<uint64_t>(v_offset) + f.vstride * chroma_rows;
  if (f.data.size() < need_u || f.data.size() < need_v) {
    TAVRO_LOG(&cfg_mgr_, base::ERROR_LOG, kEngineLogModule,
              "drop YUV frame of uid %u: %zu bytes cannot hold %ux%u with strides %u/%u/%u",
              f.uid, f.data.size(), static_cast<unsigned>(f.width), height,
              static_cast<unsigned>(f.ystride), static_cast<unsigned>(f.ustride),
              static_cast<unsigned>(f.vstride));
    return;
  }
  linuxsdk::VideoYuvFrame yuv(f.frame_ms, f.width, f.height, f.ystride, f.ustride, f.vstride);
  const linuxsdk::uchar_t* d = bytes_of(f.data);
  yuv.ybuf_ = d;
  yuv.buf_ = d;
  yuv.bufSize_ = static_cast<linuxsdk::uint_t>(f.data.size());
  yuv.ubuf_ = d + u_offset;
  yuv.vbuf_ = d + v_offset;
  linuxsdk::VideoFrame frame;
  frame.type = linuxsdk::VIDEO_FRAME_RAW_YUV;
  frame.frame.yuv = &yuv;
  frame.rotation_ = rotation;
  if (counted) {
    if (mediaFrameCnt* c = counter_of(f.uid)) ++c->yuvCnt;
  }
  m_handler->videoFrameReceived(f.uid, &frame);
}

void Brammock::on_video_frame(const protocol::yuv_frame& f) { deliver_yuv(f, 0, false); }

void Brammock::on_video_frame(const protocol::yuv_frame2& f) {
  deliver_yuv(f, f.rotation, true);
}

// H.264 and H.265 frames reach the customer in records of one layout and
// are counted together.
template <class Coded, class Packet>
void Brammock::deliver_coded(const Packet& f, int rotation, bool counted) {
  Coded coded;
  coded.frame_ms_ = f.frame_ms;
  coded.frame_num_ = f.frame_num;
  coded.buf_ = bytes_of(f.data);
  coded.bufSize_ = static_cast<linuxsdk::uint_t>(f.data.size());
  linuxsdk::VideoFrame frame;
  if constexpr (std::is_same<Coded, linuxsdk::VideoH265Frame>::value) {
    frame.type = linuxsdk::VIDEO_FRAME_H265;
    frame.frame.h265 = &coded;
  } else {
    frame.type = linuxsdk::VIDEO_FRAME_H264;
    frame.frame.h264 = &coded;
  }
  frame.rotation_ = rotation;
  if (counted) {
    if (mediaFrameCnt* c = counter_of(f.uid)) ++c->h264Cnt;
  }
  m_handler->videoFrameReceived(f.uid, &frame);
}

void Brammock::on_video_frame(const protocol::h264_frame& f) {
  deliver_coded<linuxsdk::VideoH264Frame>(f, 0, false);
}

void Brammock::on_video_frame(const protocol::h264_frame2& f) {
  deliver_coded<linuxsdk::VideoH264Frame>(f, f.rotation, true);
}

void Brammock::on_video_frame(const protocol::h265_frame& f) {
  deliver_coded<linuxsdk::VideoH265Frame>(f, f.rotation, true);
}

void Brammock::on_video_frame(const protocol::jpg_frame& f) {
  linuxsdk::VideoJpgFrame jpg;
  jpg.frame_ms_ = f.frame_ms;
  jpg.buf_ = bytes_of(f.data);
  jpg.bufSize_ = static_cast<linuxsdk::uint_t>(f.data.size());
  linuxsdk::VideoFrame frame;
  frame.type = linuxsdk::VIDEO_FRAME_JPG;
  frame.frame.jpg = &jpg;
  frame.rotation_ = f.rotation;
  if (mediaFrameCnt* c = counter_of(f.uid)) ++c->jpgCnt;
  m_handler->videoFrameReceived(f.uid, &frame);
}

void Brammock::on_video_frame(const protocol::jpg_file& f) {
  linuxsdk::VideoJpgFile file;
  file.frame_ms_ = f.frame_ms;
  file.file_name_ = f.file_name.c_str();
  linuxsdk::VideoFrame frame;
  frame.type = linuxsdk::VIDEO_JPG_FILE;
  frame.frame.jpg_file = &file;
  frame.rotation_ = f.rotation;
  if (mediaFrameCnt* c = counter_of(f.uid)) ++c->jpgCnt;
  TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, "on_video_frame jpg_file:%s",
            f.file_name.c_str());
  m_handler->videoFrameReceived(f.uid, &frame);
  TAVRO_LOG(&cfg_mgr_, base::INFO_LOG, kEngineLogModule, " on_video_frame file_name:%s",
            f.file_name.c_str());
}

void Brammock::report_counts() {
  if (peers_.empty() || router_ == nullptr) return;
  const bool video = config_.decodeVideo != linuxsdk::VIDEO_FORMAT_DEFAULT_TYPE;
  const bool audio = config_.decodeAudio != linuxsdk::AUDIO_FORMAT_DEFAULT_TYPE;
  if (video && audio) {
    auto p = std::make_unique<protocol::media_frame_confirm_packet>();
    for (const auto& e : peers_) {
      p->uids.push_back(e.first);
      p->pcmCnts.push_back(e.second.pcmCnt);
      p->yuvCnts.push_back(e.second.yuvCnt);
      p->h264Cnts.push_back(e.second.h264Cnt);
      p->jpgCnts.push_back(e.second.jpgCnt);
    }
    send_packet(std::move(p));
  } else if (video) {
    auto p = std::make_unique<protocol::video_frame_confirm_packet>();
    for (const auto& e : peers_) {
      p->uids.push_back(e.first);
      p->yuvCnts.push_back(e.second.yuvCnt);
      p->h264Cnts.push_back(e.second.h264Cnt);
      p->jpgCnts.push_back(e.second.jpgCnt);
    }
    send_packet(std::move(p));
  } else if (audio) {
    auto p = std::make_unique<protocol::audio_frame_confirm_packet>();
    for (const auto& e : peers_) {
      p->uids.push_back(e.first);
      p->pcmCnts.push_back(e.second.pcmCnt);
    }
    send_packet(std::move(p));
  }
}

}  // namespace recording
}  // namespace tavro
