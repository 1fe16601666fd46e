#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <jpeglib.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core_service/codec/AVCapturer.h"
#include "core_service/codec/AVDecoder.h"
#include "aac/aac_encoder.h"
#include "core_service/codec/AVFacades.h"
#include "core_service/codec/tests/node_test_support.h"
#include "core_service/codec/tests/test_media.h"

namespace tavro {
namespace Corvel2 {
namespace {

using namespace testing;

struct Capture {
  std::string call;  // "data" or "file"
  unsigned uid;
  int width, height;
  std::vector<uint8_t> bytes;
  std::string path;
};

class RecordingHandler : public AVCapturerHandler {
 public:
  void onCapture(unsigned uid, const unsigned char* data, int len, int w, int h) override {
    calls.push_back({"data", uid, w, h, std::vector<uint8_t>(data, data + len), ""});
  }
  void onCaptureFile(unsigned uid, const char* path, int w, int h) override {
    calls.push_back({"file", uid, w, h, {}, path});
  }
  std::vector<Capture> calls;
};

struct Jpeg {
  int width = 0, height = 0;
  std::vector<uint8_t> gray;
  uint8_t at(int x, int y) const { return gray[static_cast<size_t>(y) * width + x]; }
};

// Decodes JPEG bytes to grayscale with libjpeg; width 0 when they do not decode.
Jpeg decodeJpeg(const std::vector<uint8_t>& bytes) {
  Jpeg out;
  if (bytes.size() < 4) return out;
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jerr.error_exit = [](j_common_ptr c) { throw static_cast<int>(c->err->msg_code); };
  jpeg_create_decompress(&cinfo);
  try {
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.gray.resize(static_cast<size_t>(out.width) * out.height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = &out.gray[static_cast<size_t>(cinfo.output_scanline) * out.width];
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
  } catch (int) {
    out = Jpeg{};
  }
  jpeg_destroy_decompress(&cinfo);
  return out;
}

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Encoded H.264 frames for one user, ready to be pushed as records.
struct EncodedClip {
  std::vector<PacketPtr> packets;
  EncodedClip(const char* encoder, int w, int h, int n) : packets(encodeVideo(encoder, w, h, n)) {}
};

// Dark pictures with a bright square in the top-left corner.
std::vector<PacketPtr> markedClip(int w, int h, int n) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = w;
  ctx->height = h;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 1000};
  ctx->thread_count = 1;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  std::vector<PacketPtr> out;
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    for (int i = 0; i < n; ++i) {
      FramePtr f = makePicture(w, h, i);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          f->data[0][y * f->linesize[0] + x] = (x < w / 4 && y < h / 4) ? 235 : 16;
      for (int y = 0; y < h / 2; ++y) {
        std::memset(f->data[1] + y * f->linesize[1], 128, w / 2);
        std::memset(f->data[2] + y * f->linesize[2], 128, w / 2);
      }
      avcodec_send_frame(ctx, f.get());
      PacketPtr p(av_packet_alloc());
      if (avcodec_receive_packet(ctx, p.get()) == 0) out.push_back(std::move(p));
    }
  }
  avcodec_free_context(&ctx);
  return out;
}

void pushPacket(IAVIO& top, const AVPacket* pkt, int64_t pts, uint32_t sid = 12345,
                int rotation = 0, int32_t codecType = CODEC_TYPE_H264) {
  AVData d;
  d.codecType = codecType;
  d.sid = sid;
  d.rotation = rotation;
  d.packet = av_packet_clone(pkt);
  d.packet->pts = d.packet->dts = pts;
  d.pts = pts;
  top.node()->Push(&d);
}

void pushControl(IAVIO& top, int32_t event, uint32_t sid = 12345) {
  AVData d;
  d.sid = sid;
  d.extra_event = event;
  top.node()->Push(&d);
}

TEST(Capturer, OneImagePerIntervalAsNamedJpegFiles) {
  TempDir dir;
  RecordingHandler handler;
  IAVDecoder decoder;
  IAVCapturer capturer(&handler, dir.path.c_str(), "jpg", 5);
  decoder.link(&capturer);
  decoder.start();
  capturer.start();
  EncodedClip clip("libx264", 64, 48, 5);
  ASSERT_EQ(clip.packets.size(), 5u);
  const int64_t times[] = {0, 2000, 4999, 5000, 9000};
  for (int i = 0; i < 5; ++i) {
    pushPacket(decoder, clip.packets[i].get(), times[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct file names
  }

  ASSERT_EQ(handler.calls.size(), 4u);
  const std::regex name(R"(12345_\d{14}_\d{3}\.jpg)");
  auto files = listDir(dir.path);
  ASSERT_EQ(files.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const Capture& data = handler.calls[2 * k];
    const Capture& file = handler.calls[2 * k + 1];
    EXPECT_EQ(data.call, "data");  // the image first, then its file
    EXPECT_EQ(file.call, "file");
    EXPECT_EQ(data.uid, 12345u);
    EXPECT_EQ(data.width, 64);
    EXPECT_EQ(data.height, 48);
    EXPECT_EQ(file.width, 64);
    EXPECT_EQ(file.height, 48);
    EXPECT_EQ(file.path.rfind(dir.path + "/", 0), 0u);
    const std::string base = file.path.substr(dir.path.size() + 1);
    EXPECT_TRUE(std::regex_match(base, name)) << base;
    const std::vector<uint8_t> on_disk = [&] {
      std::string s = readFile(file.path);
      return std::vector<uint8_t>(s.begin(), s.end());
    }();
    EXPECT_EQ(on_disk, data.bytes);
    Jpeg j = decodeJpeg(on_disk);
    EXPECT_EQ(j.width, 64);
    EXPECT_EQ(j.height, 48);
  }
  // The next image is due at 10000.
  auto infos = capturer.node()->streamInfos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(reinterpret_cast<intptr_t>(infos[0]->context), 10000);
  decoder.cleanup();
}

TEST(Capturer, RotationTurnsThePicture) {
  struct Case {
    int rotation;
    int w, h;
    bool mark_right, mark_bottom;  // where the top-left square ends up
  };
  const Case cases[] = {
      {0, 640, 360, false, false},
      {90, 360, 640, true, false},
      {180, 640, 360, true, true},
      {270, 360, 640, false, true},
      {45, 640, 360, false, false},  // not a right angle: left as it is
  };
  auto clip = markedClip(640, 360, 1);
  ASSERT_EQ(clip.size(), 1u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotation);
    RecordingHandler handler;
    IAVDecoder decoder;
    IAVCapturer capturer(&handler, nullptr, "jpg", 1);
    decoder.link(&capturer);
    decoder.start();
    capturer.start();
    pushPacket(decoder, clip[0].get(), 100, 7, c.rotation);
    ASSERT_EQ(handler.calls.size(), 1u);  // no directory: no file
    EXPECT_EQ(handler.calls[0].call, "data");
    EXPECT_EQ(handler.calls[0].width, c.w);
    EXPECT_EQ(handler.calls[0].height, c.h);
    Jpeg j = decodeJpeg(handler.calls[0].bytes);
    ASSERT_EQ(j.width, c.w);
    ASSERT_EQ(j.height, c.h);
    const int mx = c.mark_right ? c.w - 20 : 20;
    const int my = c.mark_bottom ? c.h - 20 : 20;
    EXPECT_GT(j.at(mx, my), 180);
    EXPECT_LT(j.at(c.w - 1 - mx, c.h - 1 - my), 60);
    decoder.cleanup();
  }
}

TEST(Capturer, ControlRecordsPassWithoutMovingTheClock) {
  RecordingHandler handler;
  IAVDecoder decoder;
  IAVCapturer capturer(&handler, nullptr, "jpg", 0);  // taken as 1 s
  SinkFacade sink;
  capturer.link(&sink);
  decoder.link(&capturer);
  decoder.start();
  capturer.start();
  EncodedClip clip("libx264", 64, 48, 4);
  ASSERT_EQ(clip.packets.size(), 4u);
  pushPacket(decoder, clip.packets[0].get(), 10);
  pushControl(decoder, EXTRA_EVENT_VIDEO_STOPPED);
  pushPacket(decoder, clip.packets[1].get(), 1009);
  pushPacket(decoder, clip.packets[2].get(), 1010);
  EXPECT_EQ(handler.calls.size(), 2u);  // at 10 and 1010

  // Images and skips leave as records of no kind, which go no further; the
  // stream-end record reaches the node below unchanged.
  auto got = sink.sink()->got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].extra_event, EXTRA_EVENT_VIDEO_STOPPED);
  EXPECT_EQ(got[0].codecType, CODEC_TYPE_NONE);
  EXPECT_EQ(got[0].sid, 12345u);
  decoder.cleanup();
}

TEST(Capturer, UnknownExtensionFailsWithoutAnImage) {
  LogCapture log;
  RecordingHandler handler;
  IAVDecoder decoder;
  IAVCapturer capturer(&handler, nullptr, "nosuchformat", 1);
  decoder.link(&capturer);
  decoder.start();
  capturer.start();
  EncodedClip clip("libx264", 64, 48, 1);
  pushPacket(decoder, clip.packets[0].get(), 100);
  EXPECT_TRUE(handler.calls.empty());
  EXPECT_EQ(log.count("AVFormatContext create fail."), 1);
  decoder.cleanup();
}

TEST(Capturer, MissingDirectoryStillHandsOverTheImage) {
  LogCapture log;
  RecordingHandler handler;
  IAVDecoder decoder;
  IAVCapturer capturer(&handler, "/nonexistent/snapshots", "jpg", 1);
  decoder.link(&capturer);
  decoder.start();
  capturer.start();
  EncodedClip clip("libx264", 64, 48, 1);
  pushPacket(decoder, clip.packets[0].get(), 100);
  ASSERT_EQ(handler.calls.size(), 1u);
  EXPECT_EQ(handler.calls[0].call, "data");
  EXPECT_EQ(log.count("snapshot file write fail"), 1);
  decoder.cleanup();
}

TEST(Decoder, PicturesPerUserWithCodecChanges) {
  LogCapture log;
  IAVDecoder decoder;
  SinkFacade sink;
  decoder.link(&sink);
  decoder.start();
  EncodedClip h264("libx264", 64, 48, 3);
  EncodedClip other("libx264", 96, 64, 2);
  EncodedClip h265("libx265", 64, 64, 2);
  ASSERT_EQ(h264.packets.size(), 3u);
  ASSERT_EQ(h265.packets.size(), 2u);

  pushPacket(decoder, h264.packets[0].get(), 100, 1, 90);
  pushPacket(decoder, other.packets[0].get(), 100, 2);
  pushPacket(decoder, h264.packets[1].get(), 166, 1, 90);
  pushPacket(decoder, other.packets[1].get(), 166, 2);
  // Bytes that are no picture give nothing; the decoder stays for the next.
  const uint8_t junk[] = {0, 0, 0, 1, 0x09, 0xf0};
  AVPacket* bad = av_packet_alloc();
  av_new_packet(bad, sizeof junk);
  std::memcpy(bad->data, junk, sizeof junk);
  pushPacket(decoder, bad, 200, 1);
  av_packet_free(&bad);
  pushPacket(decoder, h264.packets[2].get(), 233, 1, 90);
  pushPacket(decoder, h265.packets[0].get(), 300, 1, 0, CODEC_TYPE_H265);
  pushPacket(decoder, h265.packets[1].get(), 366, 1, 0, CODEC_TYPE_H265);
  pushControl(decoder, EXTRA_EVENT_VIDEO_STOPPED, 1);

  auto got = sink.sink()->got();
  ASSERT_EQ(got.size(), 8u);
  struct Want {
    uint32_t sid;
    int w, h;
    int64_t pts;
    int rotation;
  };
  const Want want[] = {{1, 64, 48, 100, 90}, {2, 96, 64, 100, 0}, {1, 64, 48, 166, 90},
                       {2, 96, 64, 166, 0},  {1, 64, 48, 233, 90}, {1, 64, 64, 300, 0},
                       {1, 64, 64, 366, 0}};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].codecType, CODEC_TYPE_RAW_VIDEO);
    EXPECT_EQ(got[i].sid, want[i].sid);
    EXPECT_EQ(got[i].frame_width, want[i].w);
    EXPECT_EQ(got[i].frame_height, want[i].h);
    EXPECT_EQ(got[i].frame_pts, want[i].pts);
    EXPECT_EQ(got[i].rotation, want[i].rotation);
  }
  EXPECT_EQ(got[7].codecType, CODEC_TYPE_NONE);
  EXPECT_EQ(got[7].extra_event, EXTRA_EVENT_VIDEO_STOPPED);
  EXPECT_EQ(log.count("sid: 1 video codec changed, reset decoder..."), 1);
  EXPECT_EQ(log.count("reset decoder"), 1);
  decoder.cleanup();
}

TEST(Decoder, AacPacketsDecodeAndBorrowedBytesGiveNothing) {
  IAVDecoder decoder;
  SinkFacade sink;
  decoder.link(&sink);
  decoder.start();
  // One second of AAC made by our own encoder path.
  aac::AacEncoder* enc = nullptr;
  ASSERT_EQ(aac::aac_enc_open(&enc, 1), 0);
  ASSERT_EQ(aac::aac_enc_init(enc, 48000, 1, 48000, aac::AacTransport::kAdts, nullptr), 0);
  std::vector<std::vector<uint8_t>> frames;
  uint8_t out[2048];
  for (int i = 0; i < 10 + aac::kAacEncoderDelayFrames; ++i) {
    auto pcm = makeTone(1024, 1, 48000, i * 1024);
    const int n = aac::aac_enc_encode(enc, pcm.data(), 1024, out, sizeof out);
    if (n > 0) frames.emplace_back(out, out + n);
  }
  aac::aac_enc_close(&enc);
  ASSERT_EQ(frames.size(), 10u);
  for (size_t i = 0; i < 3; ++i) {
    AVData d;
    d.codecType = CODEC_TYPE_AAC;
    d.sid = 8;
    d.packet = av_packet_alloc();
    av_new_packet(d.packet, static_cast<int>(frames[i].size()));
    std::memcpy(d.packet->data, frames[i].data(), frames[i].size());
    d.packet->pts = 1000 + static_cast<int64_t>(i) * 21;
    decoder.node()->Push(&d);
  }
  AVData borrowed;
  borrowed.codecType = CODEC_TYPE_AAC_DATA;
  borrowed.sid = 8;
  borrowed.data = frames[3].data();
  borrowed.size = static_cast<int32_t>(frames[3].size());
  decoder.node()->Push(&borrowed);
  auto got = sink.sink()->got();
  ASSERT_EQ(got.size(), 3u);
  for (auto& r : got) EXPECT_EQ(r.codecType, CODEC_TYPE_RAW_AUDIO);
  decoder.cleanup();
}

}  // namespace
}  // namespace Corvel2
}  // namespace tavro
