// The timestamp map, the decoder holder with its decode-done callback and
// the encoded-frame callback.
#include <gtest/gtest.h>

#include <vector>

#include "ICMFile.h"
#include "media_engine/coded_streams.h"
#include "media_engine/fake_video_coding.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_file_object.h"
#include "modules/video_coding/main/source/codec_database.h"
#include "modules/video_coding/main/source/encoded_frame.h"
#include "modules/video_coding/main/source/generic_decoder.h"
#include "modules/video_coding/main/source/generic_encoder.h"
#include "modules/video_coding/main/source/timing.h"
#include "system_wrappers/interface/clock.h"

namespace TavroRTC {
namespace {

int tag[40];

TEST(TimestampMap, HoldsItsCapacityAndForgetsTheOldestBeyondIt) {
  VCMTimestampMap map(32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(0, map.Add(100 + i, &tag[i])) << i;
  EXPECT_EQ(-1, map.Add(132, &tag[32]));  // the 33rd
  EXPECT_EQ(nullptr, map.Pop(100));       // forgotten
  EXPECT_EQ(&tag[1], map.Pop(101));
  EXPECT_EQ(&tag[32], map.Pop(132));
  EXPECT_TRUE(map.IsEmpty());
}

TEST(TimestampMap, OlderTimestampKeepsEntriesNewerOneForgetsThem) {
  VCMTimestampMap map(32);
  map.Add(200, &tag[0]);
  map.Add(300, &tag[1]);
  map.Add(400, &tag[2]);
  EXPECT_EQ(nullptr, map.Pop(150));  // older than all: nothing forgotten
  EXPECT_EQ(nullptr, map.Pop(350));  // 200 and 300 forgotten on the way
  EXPECT_EQ(nullptr, map.Pop(300));
  EXPECT_EQ(&tag[2], map.Pop(400));
  VCMTimestampMap small(0);  // capacity 10
  for (int i = 0; i < 10; ++i) EXPECT_EQ(0, small.Add(i, &tag[i]));
  EXPECT_EQ(-1, small.Add(10, &tag[10]));
}

// A decoder that hands back a picture for every frame with the frame's
// timestamp, or fails with `result`.
class EchoDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, const RTPFragmentationHeader*,
                 const CodecSpecificInfo*, int64_t) override {
    if (result != 0) return result;
    // One picture object for every call, as the real decoders keep one.
    picture.CreateEmptyFrame(16, 16, 16, 8, 8);
    picture.set_timestamp(image.timestamp + timestamp_offset);
    last_timestamp = image.timestamp;
    if (shown_before != 0) {
      // A reordering decoder's picture: an earlier one, with its own stamp.
      picture.set_timestamp(image.timestamp - shown_before);
      return callback->DecodedFrom(9, picture, image.timestamp);
    }
    return callback->Decoded(9, picture);
  }
  // Gives up `held` pictures as of the last frame, as a reordering decoder
  // does at a stream's end.
  int32_t Flush() override {
    for (; held > 0; --held) {
      picture.CreateEmptyFrame(16, 16, 16, 8, 8);
      picture.set_timestamp(last_timestamp);
      callback->Decoded(9, picture);
    }
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* cb) override {
    callback = cb;
    return 0;
  }
  int32_t Release() override { return 0; }
  int32_t Reset() override { return 0; }
  int32_t SetUid(int32_t) override { return 0; }
  DecodedImageCallback* callback = nullptr;
  I420VideoFrame picture;
  int32_t result = 0;
  uint32_t timestamp_offset = 0;
  uint32_t shown_before = 0;
  uint32_t last_timestamp = 0;
  int held = 0;
};

struct Renderer : VCMReceiveCallback {
  int32_t FrameToRender(uint32_t uid, I420VideoFrame& frame) override {
    uids.push_back(uid);
    render_times.push_back(frame.render_time_ms());
    held_back.push_back(frame.held_back());
    timestamps.push_back(frame.timestamp());
    return 0;
  }
  int32_t ReceivedSEI(const uint8_t*, int, uint32_t, uint32_t) override { return 0; }
  std::vector<uint32_t> uids;
  std::vector<int64_t> render_times;
  std::vector<bool> held_back;
  std::vector<uint32_t> timestamps;
};

class FrameOf : public VCMEncodedFrame {
 public:
  FrameOf(uint32_t ts, int64_t render, int32_t frameNumber) {
    timestamp = ts;
    render_time_ms = render;
    codec_specific_.codecType = 1;
    codec_specific_.h26x.frameNumber = frameNumber;
  }
};

// The echo decoder of user 4 behind the decode-done callback, rendering.
class GenericDecoder : public testing::Test {
 protected:
  void SetUp() override {
    done.SetUserReceiveCallback(&renderer);
    ASSERT_EQ(0, decoder.RegisterDecodeCompleteCallback(&done));
  }
  tavro::me_test::ManualMediaClock manual;
  RealTimeClock clock;
  VCMTiming timing{&clock};
  VCMDecodeDoneCallback done{&timing, &clock};
  Renderer renderer;
  EchoDecoder codec;
  VCMGenericDecoder decoder{&codec, 4};
};

TEST_F(GenericDecoder, PicturesGetTheirFramesRenderTimeAndFailuresAreReported) {
  tavro::me_test::FakeBcManager manager;
  decoder.SetBcManager(&manager);
  EXPECT_EQ(0, decoder.Decode(FrameOf(9000, 1234, 1), clock.TimeInMilliseconds()));
  ASSERT_EQ(1u, renderer.render_times.size());
  EXPECT_EQ(1234, renderer.render_times[0]);
  EXPECT_EQ(9u, renderer.uids[0]);
  EXPECT_TRUE(manager.reports.empty());

  codec.timestamp_offset = 1;  // a picture nobody waits for
  EXPECT_EQ(-1, decoder.Decode(FrameOf(12000, 1, 2), 0));
  EXPECT_EQ(1u, renderer.render_times.size());

  ASSERT_EQ(1u, manager.reports.size());  // the callback's -1 is the decode result
  codec.result = -5;
  EXPECT_EQ(-5, decoder.Decode(FrameOf(15000, 1, 3), 0));
  ASSERT_EQ(2u, manager.reports.size());
  EXPECT_EQ(4, manager.reports[1].uid);
  EXPECT_EQ(-5, manager.reports[1].result);
  EXPECT_EQ(3, manager.reports[1].frameIndex);
  EXPECT_EQ(-1, done.Pop(15000));  // the failed frame's information is gone
}

// A decoder that reorders gives out an earlier picture for the frame just
// fed: rendered as of that frame, it keeps its own time stamp.
TEST_F(GenericDecoder, APictureGivenOutForAnotherFrameKeepsItsOwnTimeStamp) {
  codec.shown_before = 3000;
  EXPECT_EQ(0, decoder.Decode(FrameOf(9000, 1234, 1), clock.TimeInMilliseconds()));
  EXPECT_EQ((std::vector<uint32_t>{6000}), renderer.timestamps);
  EXPECT_EQ((std::vector<int64_t>{1234}), renderer.render_times);
  EXPECT_EQ(-1, done.Pop(9000));  // the frame's information was taken
}

TEST_F(GenericDecoder, DrainedPicturesAreRenderedAsOfTheLastFrameAndMarkedHeldBack) {
  codec.held = 1;
  decoder.Drain();  // no frame yet: nothing to give up
  EXPECT_TRUE(renderer.render_times.empty());

  EXPECT_EQ(0, decoder.Decode(FrameOf(9000, 1234, 1), clock.TimeInMilliseconds()));
  codec.held = 2;
  decoder.Drain();
  EXPECT_EQ(0, codec.held);
  EXPECT_EQ((std::vector<int64_t>{1234, 1234, 1234}), renderer.render_times);

  // The next stream's pictures are no held-back ones.
  EXPECT_EQ(0, decoder.Decode(FrameOf(12000, 1250, 2), clock.TimeInMilliseconds()));
  EXPECT_EQ((std::vector<bool>{false, true, true, false}), renderer.held_back);

  codec.timestamp_offset = 1;  // after the drain, a stray picture is refused again
  EXPECT_EQ(-1, decoder.Decode(FrameOf(15000, 1, 3), 0));
  EXPECT_EQ(4u, renderer.render_times.size());
}

// A sender that changes codec in the middle of a stream with B-frames, or a
// decoder reset there (a stream switch, an undecodable stretch): the
// pictures the decoder held back for reordering are shown first.
TEST(CodecChangeOrReset, ThePicturesTheDecoderHeldBackAreShownFirst) {
  tavro::me_test::StreamOptions options;  // H.264 at 320x180
  options.frames = 10;
  options.params = "bframes=2:b-pyramid=none";
  const std::vector<tavro::me_test::CodedFrame> stream = tavro::me_test::EncodeStream(options);
  ASSERT_EQ(10u, stream.size());
  VCMCodecDataBase db(nullptr, 3);
  for (int i = 0; i < 3; ++i) {
    VideoCodec c;
    VCMCodecDataBase::Codec(nullptr, i, &c);
    ASSERT_TRUE(db.AddReceiveCodec(&c, 1, false));
  }
  RealTimeClock clock;
  VCMTiming timing{&clock};
  VCMDecodeDoneCallback done{&timing, &clock};
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "a reset" : "another codec");
    Renderer renderer;
    done.SetUserReceiveCallback(&renderer);
    VCMGenericDecoder* h264 = db.GetDecoder(107, &done);
    ASSERT_NE(nullptr, h264);
    for (size_t i = 0; i < stream.size(); ++i) {
      std::vector<uint8_t> bytes(stream[i].data.begin(), stream[i].data.end());
      FrameOf frame(90000 + 3000 * static_cast<uint32_t>(stream[i].pts), 1000, static_cast<int32_t>(i) + 1);
      frame.buffer = bytes.data();
      frame.length = frame.size = bytes.size();
      frame.complete_frame = true;
      h264->Decode(frame, clock.TimeInMilliseconds());
    }
    EXPECT_LT(renderer.timestamps.size(), stream.size()) << "the decoder holds pictures back";
    if (reset) {
      EXPECT_EQ(0, h264->Reset());
    } else {
      ASSERT_NE(nullptr, db.GetDecoder(100, &done));  // VP8 from here on
    }
    ASSERT_EQ(stream.size(), renderer.timestamps.size());
    // In the order shown, each at its own time.
    for (size_t k = 0; k < renderer.timestamps.size(); ++k) EXPECT_EQ(90000 + 3000 * k, renderer.timestamps[k]) << k;
  }
}

struct Transport : VCMPacketizationCallback {
  int32_t SendData(int, uint32_t, int64_t, const uint8_t*, uint32_t, int, int, int, uint32_t, int,
                   int) override {
    return 0;
  }
  int32_t SendEncodedData(int frameType, uint8_t payloadType, uint32_t, int64_t, const uint8_t*,
                          uint32_t, const RTPFragmentationHeader*, const RTPVideoHeader* header,
                          uint32_t, int streamIndex, int, int, int) override {
    frame_types.push_back(frameType);
    payload_types.push_back(payloadType);
    codecs.push_back(header ? header->codec : -1);
    streams.push_back(streamIndex);
    return result;
  }
  std::vector<int> frame_types, payload_types, codecs, streams;
  int32_t result = 0;
};

TEST(EncodedFrameCallback, PayloadTypesAndTheMainStreamToTheFileObject) {
  VCMEncodedFrameCallback callback;
  tavro::me_test::RecordingFileObject file;
  uint8_t bytes[4] = {1, 2, 3, 4};
  EncodedImage image;
  image.buffer = bytes;
  image.length = image.size = 4;
  image.width = 64;
  image.height = 32;
  image.rotation = 90;
  image.frame_type = kKeyFrame;
  image.timestamp = 3000;
  EXPECT_EQ(kVideoCodecUninitialized, callback.Encoded(image, nullptr, nullptr, 1, 0));

  Transport transport;
  callback.SetTransportCallback(&transport);
  callback.SetICMFile(&file);
  struct Row {
    VideoCodecType type;
    int payloadType;
    int rtpCodec;
  } rows[] = {{kVideoCodecVP8, 100, kRtpVideoVp8},
              {kVideoCodecH264, 107, kRtpVideoH264},
              {kVideoCodecH265, 109, kRtpVideoH265},
              {kVideoCodecUnknown, 107, -1}};
  for (const Row& r : rows) {
    CodecSpecificInfo info;
    info.codecType = r.type;
    callback.SetCodecType(r.type);
    ASSERT_EQ(0, callback.Encoded(image, &info, nullptr, 7, 0));
    EXPECT_EQ(r.payloadType, transport.payload_types.back());
    EXPECT_EQ(r.rtpCodec, transport.codecs.back());
  }
  image.frame_type = kDeltaFrame;
  callback.SetCodecType(kVideoCodecH265);
  ASSERT_EQ(0, callback.Encoded(image, nullptr, nullptr, 8, 1));  // low stream
  EXPECT_EQ(109, transport.payload_types.back());
  EXPECT_EQ(-1, transport.codecs.back());  // no codec-specific information: no header

  const std::vector<tavro::me_test::RecordingFileObject::Video> encoded = file.EncodedVideo();
  ASSERT_EQ(4u, encoded.size());  // the main stream only
  EXPECT_EQ(100, encoded[0].payloadType);
  EXPECT_EQ(109, encoded[2].payloadType);
  EXPECT_EQ(2, encoded[0].info.frameType);
  EXPECT_EQ(7, encoded[0].info.frameNum);
  EXPECT_EQ(64u, encoded[0].info.width);
  EXPECT_EQ(90, encoded[0].info.rotation);
  EXPECT_EQ(1, encoded[0].info.fromEncoder);
  EXPECT_EQ(4u, encoded[0].data.size());
  EXPECT_EQ((std::vector<int>{3, 3, 3, 3, 4}), transport.frame_types);

  transport.result = -3;
  EXPECT_EQ(-3, callback.Encoded(image, nullptr, nullptr, 9, 0));
}

}  // namespace
}  // namespace TavroRTC
