// The capture module on the kit's manual clock: pushed pictures of every
// kind reach the data callback; refused ones never do.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <libyuv.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "media_engine/capture_recorders.h"
#include "modules/utility/interface/data_recorder.h"
#include "media_engine/manual_media_clock.h"
#include "media_engine/recording_trace_sink.h"
#include "modules/utility/interface/module.h"
#include "common_video/libyuv/include/video_conversion.h"
#include "modules/video_capture/include/video_capture_factory.h"

namespace TavroRTC {
namespace {

using tavro::me_test::CapturedPicture;
using tavro::me_test::ManualMediaClock;
using tavro::me_test::RecordingCaptureDataCallback;
using tavro::me_test::RecordingCaptureFeedback;
using tavro::me_test::ScopedTraceCapture;

constexpr int kWidth = 640;
constexpr int kHeight = 480;

// A packed I420 picture whose pixels tell where they are.
struct I420Picture {
  int width, height;
  std::vector<uint8_t> bytes;
  uint8_t* y() { return bytes.data(); }
  uint8_t* u() { return bytes.data() + width * height; }
  uint8_t* v() { return u() + (width / 2) * (height / 2); }
};

I420Picture SmoothPicture(int w, int h) {
  I420Picture p{w, h, std::vector<uint8_t>(w * h * 3 / 2)};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p.y()[r * w + c] = static_cast<uint8_t>(32 + (c + r) * 180 / (w + h));
  for (int r = 0; r < h / 2; ++r)
    for (int c = 0; c < w / 2; ++c) {
      p.u()[r * w / 2 + c] = static_cast<uint8_t>(96 + c * 64 / (w / 2));
      p.v()[r * w / 2 + c] = static_cast<uint8_t>(160 - r * 64 / (h / 2));
    }
  return p;
}

// Every pixel distinct enough that a wrong row or column shows.
I420Picture CodedPicture(int w, int h) {
  I420Picture p{w, h, std::vector<uint8_t>(w * h * 3 / 2)};
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) p.y()[r * w + c] = static_cast<uint8_t>(r * 7 + c * 3);
  for (size_t i = w * h; i < p.bytes.size(); ++i) p.bytes[i] = static_cast<uint8_t>(i * 5);
  return p;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * a.size() / se);
}

// Samples given as YCbCr are stored as they are, so the decoded picture
// should match the source planes.
std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& ycbcr, int w, int h) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long out_size = 0;
  jpeg_mem_dest(&cinfo, &out, &out_size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  for (int r = 0; r < h; ++r) {
    JSAMPROW row = const_cast<JSAMPROW>(ycbcr.data() + static_cast<size_t>(r) * w * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> bytes(out, out + out_size);
  jpeg_destroy_compress(&cinfo);
  free(out);
  return bytes;
}

class VideoCaptureImplTest : public testing::Test {
 protected:
  void SetUp() override {
    module_ = VideoCaptureFactory::CreateExternal(kId, push_);
    ASSERT_NE(nullptr, module_);
    EXPECT_EQ(1, module_->AddRef());
    module_->SetDataCallback(data_);
    module_->SetFeedbackCallback(feedback_);
    // A picture stamped in the module's first millisecond repeats its
    // initial last capture time.
    clock_.AdvanceMs(1);
  }
  void TearDown() override { EXPECT_EQ(0, module_->Release()); }

  VideoCaptureCapability Info(int raw_type, int w = kWidth, int h = kHeight) {
    VideoCaptureCapability info;
    info.width = w;
    info.height = h;
    info.raw_type = raw_type;
    return info;
  }
  int32_t Push(std::vector<uint8_t>& bytes, const VideoCaptureCapability& info,
               int64_t capture_time = 0) {
    return push_->IncomingFrame(bytes.data(), static_cast<int32_t>(bytes.size()), info,
                                capture_time);
  }

  static constexpr int32_t kId = (1 << 16) + 4097;
  ManualMediaClock clock_;
  CapturePushInput* push_ = nullptr;
  VideoCaptureModule* module_ = nullptr;
  RecordingCaptureDataCallback data_;
  RecordingCaptureFeedback feedback_;
};

TEST_F(VideoCaptureImplTest, I420LengthIsCheckedAgainstThePicture) {
  I420Picture picture = CodedPicture(kWidth, kHeight);
  ASSERT_EQ(460800u, picture.bytes.size());
  struct Case {
    size_t length;
    int32_t result;
  } cases[] = {{460800, 0}, {460799, -1}, {460801, 0}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = picture.bytes;
    bytes.resize(c.length);
    const size_t before = data_.count();
    EXPECT_EQ(c.result, Push(bytes, Info(kVideoI420))) << c.length;
    EXPECT_EQ(before + (c.result == 0 ? 1 : 0), data_.count()) << c.length;
    clock_.AdvanceMs(10);
  }
  const CapturedPicture out = data_.pictures().front();
  EXPECT_EQ(kId, out.id);
  EXPECT_EQ(kWidth, out.width);
  EXPECT_EQ(kHeight, out.height);
  std::vector<uint8_t> all = out.y;
  all.insert(all.end(), out.u.begin(), out.u.end());
  all.insert(all.end(), out.v.begin(), out.v.end());
  EXPECT_EQ(picture.bytes, all);
}

TEST_F(VideoCaptureImplTest, NegativeHeightFlipsABottomUpBuffer) {
  I420Picture picture = CodedPicture(kWidth, kHeight);
  EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, kWidth, -kHeight)));
  ASSERT_EQ(1u, data_.count());
  const CapturedPicture out = data_.pictures()[0];
  EXPECT_EQ(kHeight, out.height);
  for (int r : {0, 1, 239, 479}) {
    EXPECT_TRUE(std::equal(out.y.begin() + r * kWidth, out.y.begin() + (r + 1) * kWidth,
                           picture.y() + (kHeight - 1 - r) * kWidth))
        << r;
  }
}

TEST_F(VideoCaptureImplTest, WideStrideKeepsTheLeftColumnsAndNeedsItsWholeBuffer) {
  const int stride = 704;
  I420Picture wide = CodedPicture(stride, kHeight);
  VideoCaptureCapability info = Info(kVideoI420);
  info.ystride = stride;
  EXPECT_EQ(0, Push(wide.bytes, info));
  ASSERT_EQ(1u, data_.count());
  const CapturedPicture out = data_.pictures()[0];
  EXPECT_EQ(kWidth, out.width);
  for (int r : {0, 100, 479}) {
    EXPECT_TRUE(std::equal(out.y.begin() + r * kWidth, out.y.begin() + (r + 1) * kWidth,
                           wide.y() + r * stride))
        << r;
  }
  for (int r : {0, 239}) {
    EXPECT_TRUE(std::equal(out.u.begin() + r * kWidth / 2, out.u.begin() + (r + 1) * kWidth / 2,
                           wide.u() + r * stride / 2))
        << r;
  }
  // Sized for 640 columns while the rows are 704 wide: reading it would run
  // past the end.
  std::vector<uint8_t> short_buffer(wide.bytes.begin(), wide.bytes.begin() + 460800);
  short_buffer.shrink_to_fit();
  clock_.AdvanceMs(10);
  EXPECT_EQ(-1, Push(short_buffer, info));
  info.buffer_height = kHeight + 16;  // taller than the data, too
  clock_.AdvanceMs(10);
  EXPECT_EQ(-1, Push(wide.bytes, info));
  EXPECT_EQ(1u, data_.count());
}

TEST_F(VideoCaptureImplTest, OtherRawFormatsConvertCloseToTheSource) {
  I420Picture source = SmoothPicture(kWidth, kHeight);
  const int w = kWidth, h = kHeight;
  auto nv12 = [&] {
    std::vector<uint8_t> out(w * h * 3 / 2);
    libyuv::I420ToNV12(source.y(), w, source.u(), w / 2, source.v(), w / 2, out.data(), w,
                       out.data() + w * h, w, w, h);
    return out;
  };
  auto yuy2 = [&] {
    std::vector<uint8_t> out(w * h * 2);
    libyuv::I420ToYUY2(source.y(), w, source.u(), w / 2, source.v(), w / 2, out.data(), w * 2, w, h);
    return out;
  };
  auto rgb24 = [&] {
    std::vector<uint8_t> out(w * h * 3);
    libyuv::I420ToRGB24(source.y(), w, source.u(), w / 2, source.v(), w / 2, out.data(), w * 3, w, h);
    return out;
  };
  auto mjpeg = [&] {
    std::vector<uint8_t> ycbcr(w * h * 3);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        uint8_t* px = &ycbcr[(static_cast<size_t>(r) * w + c) * 3];
        px[0] = source.y()[r * w + c];
        px[1] = source.u()[(r / 2) * (w / 2) + c / 2];
        px[2] = source.v()[(r / 2) * (w / 2) + c / 2];
      }
    return Jpeg(ycbcr, w, h);
  };
  struct Case {
    const char* name;
    int raw_type;
    std::vector<uint8_t> bytes;
  } cases[] = {{"NV12", kVideoNV12, nv12()},
               {"YUY2", kVideoYUY2, yuy2()},
               {"RGB24", kVideoRGB24, rgb24()},
               {"MJPEG", kVideoMJPEG, mjpeg()}};
  std::vector<uint8_t> y(source.y(), source.y() + w * h);
  std::vector<uint8_t> u(source.u(), source.u() + w * h / 4);
  std::vector<uint8_t> v(source.v(), source.v() + w * h / 4);
  for (Case& c : cases) {
    const size_t before = data_.count();
    clock_.AdvanceMs(10);
    ASSERT_EQ(0, Push(c.bytes, Info(c.raw_type))) << c.name;
    ASSERT_EQ(before + 1, data_.count()) << c.name;
    const CapturedPicture out = data_.pictures().back();
    EXPECT_GE(Psnr(y, out.y), 35) << c.name;
    EXPECT_GE(Psnr(u, out.u), 35) << c.name;
    EXPECT_GE(Psnr(v, out.v), 35) << c.name;
  }
}

TEST_F(VideoCaptureImplTest, RefusedPushesDeliverNothing) {
  I420Picture picture = CodedPicture(64, 48);
  struct Case {
    const char* name;
    int codec_type;
    int raw_type;
    bool with_buffer;
  } cases[] = {
      {"codec type 6", 6, kVideoI420, true},     {"codec type 9", 9, kVideoI420, true},
      {"raw type unknown", 7, kVideoUnknown, true}, {"raw type 14", 7, 14, true},
      {"raw type -1", 7, -1, true},               {"raw without bytes", 7, kVideoI420, false},
      {"texture with bytes", 8, kVideoI420, true},
  };
  for (const Case& c : cases) {
    VideoCaptureCapability info = Info(c.raw_type, 64, 48);
    info.codec_type = c.codec_type;
    clock_.AdvanceMs(10);
    EXPECT_EQ(-1, push_->IncomingFrame(c.with_buffer ? picture.bytes.data() : nullptr,
                                       static_cast<int32_t>(picture.bytes.size()), info, 0))
        << c.name;
  }
  EXPECT_EQ(0u, data_.count());
}

TEST_F(VideoCaptureImplTest, TexturePushCarriesItsIdInAnEmptyPicture) {
  VideoCaptureCapability info = Info(kVideoI420, 64, -48);
  info.codec_type = 8;
  EXPECT_EQ(0, push_->IncomingFrame(nullptr, 77, info, 0));
  ASSERT_EQ(1u, data_.count());
  EXPECT_EQ(77, data_.pictures()[0].texture_id);
  EXPECT_EQ(48, data_.pictures()[0].height);
}

TEST_F(VideoCaptureImplTest, RotationIsTaggedAndThePixelsStay) {
  I420Picture picture = CodedPicture(kWidth, kHeight);
  EXPECT_EQ(0, module_->SetRotation(90));
  EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420)));
  EXPECT_EQ(0, module_->SetRotation(45));
  clock_.AdvanceMs(10);
  EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420)));
  const auto out = data_.pictures();
  ASSERT_EQ(2u, out.size());
  for (const CapturedPicture& p : out) {
    EXPECT_EQ(90, p.rotation);
    EXPECT_EQ(kWidth, p.width);
    EXPECT_TRUE(std::equal(p.y.begin(), p.y.end(), picture.y()));
  }
}

TEST_F(VideoCaptureImplTest, RepeatedRenderTimesAreDeliveredOnce) {
  I420Picture picture = CodedPicture(64, 48);
  const VideoCaptureCapability info = Info(kVideoI420, 64, 48);
  const int64_t ntp = 3900000000000;
  EXPECT_EQ(0, Push(picture.bytes, info, ntp));
  EXPECT_EQ(0, Push(picture.bytes, info, ntp));  // refused inside, still 0
  EXPECT_EQ(1u, data_.count());
  EXPECT_EQ(0, Push(picture.bytes, info, ntp + 33));
  EXPECT_EQ(2u, data_.count());
  EXPECT_EQ(33, data_.pictures()[1].render_time_ms - data_.pictures()[0].render_time_ms);
  // Time 0 stamps now: two in one millisecond are one picture.
  EXPECT_EQ(0, Push(picture.bytes, info, 0));
  EXPECT_EQ(0, Push(picture.bytes, info, 0));
  EXPECT_EQ(3u, data_.count());
  EXPECT_EQ(clock_.NowMs(), data_.pictures()[2].render_time_ms);
  clock_.AdvanceMs(1);
  EXPECT_EQ(0, Push(picture.bytes, info, 0));
  EXPECT_EQ(4u, data_.count());
}

TEST_F(VideoCaptureImplTest, PlanarPushKeepsItsPitches) {
  const int w = 40, h = 30, pitch = 48;
  std::vector<uint8_t> y(pitch * h), u(pitch / 2 * 15), v(pitch / 2 * 15);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i % pitch);
  PushedI420Picture picture{y.data(), u.data(), v.data(), pitch, pitch / 2, pitch / 2,
                            static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
  EXPECT_EQ(0, push_->IncomingPlanarFrame(picture, 0));
  ASSERT_EQ(1u, data_.count());
  const CapturedPicture out = data_.pictures()[0];
  EXPECT_EQ(w, out.width);
  EXPECT_EQ(h, out.height);
  EXPECT_EQ(39, out.y[39]);
  EXPECT_EQ(0, out.y[40]) << "second row starts at the pitch";
  PushedI420Picture missing = picture;
  missing.u_plane = nullptr;
  clock_.AdvanceMs(10);
  EXPECT_EQ(-1, push_->IncomingPlanarFrame(missing, 0));
  EXPECT_EQ(1u, data_.count());
}

TEST_F(VideoCaptureImplTest, DelayChangeGoesOutBeforeThePicture) {
  I420Picture picture = CodedPicture(64, 48);
  module_->SetDelay(50);
  EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, 64, 48)));
  clock_.AdvanceMs(10);
  EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, 64, 48)));
  EXPECT_EQ((std::vector<std::string>{"delay 50", "frame", "frame"}), data_.events());
  EXPECT_EQ(50, module_->ReportedDelay());
}

TEST_F(VideoCaptureImplTest, FrameRateReportCountsTheSecondsIntervals) {
  I420Picture picture = CodedPicture(64, 48);
  module_->EnableRateReports(true);
  clock_.AdvanceMs(1);
  const int64_t first = clock_.NowMs();
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, 64, 48)));
    clock_.AdvanceMs(first + (i + 1) * 1000 / 30 - clock_.NowMs());
  }
  clock_.AdvanceMs(first + 1000 - clock_.NowMs());
  EXPECT_EQ(30u, data_.count());
  EXPECT_EQ(0, module_->Process());
  EXPECT_EQ(std::vector<uint32_t>{29}, feedback_.rates());
  EXPECT_EQ(0, module_->Process());  // not a second since the report
  EXPECT_EQ(1u, feedback_.rates().size());
}

TEST_F(VideoCaptureImplTest, NoPictureAlarmIsRaisedAndClearedOnce) {
  I420Picture picture = CodedPicture(64, 48);
  module_->EnableAlarm(true);
  EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, 64, 48)));
  module_->Process();  // pictures came: still cleared, nothing said
  for (int i = 0; i < 3; ++i) {
    clock_.AdvanceMs(300);
    module_->Process();
  }
  clock_.AdvanceMs(5);
  EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, 64, 48)));
  for (int i = 0; i < 2; ++i) {
    clock_.AdvanceMs(10);
    EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, 64, 48)));
    module_->Process();
  }
  EXPECT_EQ((std::vector<int32_t>{0, 1}), feedback_.alarms());
}

TEST_F(VideoCaptureImplTest, ProcessIsDueEvery300Ms) {
  module_->Process();
  EXPECT_EQ(300, module_->TimeUntilNextProcess());
  clock_.AdvanceMs(120);
  EXPECT_EQ(180, module_->TimeUntilNextProcess());
  clock_.AdvanceMs(400);
  EXPECT_EQ(-220, module_->TimeUntilNextProcess());
  module_->Process();
  EXPECT_EQ(300, module_->TimeUntilNextProcess());
  EXPECT_EQ(0, static_cast<Module*>(module_)->ChangeId(5));
}

TEST_F(VideoCaptureImplTest, DecimationThinsToTheRequestedRateOfAtLeast15) {
  I420Picture picture = CodedPicture(32, 16);
  module_->EnableFrameDecimation(true);
  struct Case {
    int requested;
    size_t kept_of_120;
  } cases[] = {{30, 60}, {5, 30}};
  for (const Case& c : cases) {
    VideoCaptureCapability start;
    start.max_frame_rate = c.requested;
    module_->Start(start);
    double t = 0;
    size_t settled_from = 0;
    for (int i = 0; i < 360; ++i) {
      if (i == 240) settled_from = data_.count();
      EXPECT_EQ(0, Push(picture.bytes, Info(kVideoI420, 32, 16)));
      const double next = t + 1000.0 / 60;
      clock_.AdvanceMs(static_cast<int64_t>(next) - static_cast<int64_t>(t));
      t = next;
    }
    EXPECT_NEAR(static_cast<double>(c.kept_of_120), static_cast<double>(data_.count() - settled_from), 2)
        << c.requested;
  }
}

TEST_F(VideoCaptureImplTest, PictureLogEveryHundredAndFirstPush) {
  ScopedTraceCapture trace;
  I420Picture picture = CodedPicture(16, 16);
  for (int i = 0; i < 202; ++i) {
    clock_.AdvanceMs(1);
    Push(picture.bytes, Info(kVideoI420, 16, 16));
  }
  trace.Flush();
  EXPECT_EQ(2u, trace.sink().Matching("printFrameLog :width 16, height 16,ystride:0,frame type:0").size());
}

TEST_F(VideoCaptureImplTest, ProfilingRecordsSizeAndCountWhenOn) {
  I420Picture picture = CodedPicture(64, 48);
  DataRecorder* recorder = dynamic_cast<DataRecorder*>(module_);
  ASSERT_NE(nullptr, recorder);
  Push(picture.bytes, Info(kVideoI420, 64, 48));
  EXPECT_EQ("{\"States\":{},\"Counters\":{},\"Events\":[]}", recorder->ToJson()) << "off";
  DataRecorder::SetEnabled(true);
  for (int i = 0; i < 2; ++i) {
    clock_.AdvanceMs(10);
    Push(picture.bytes, Info(kVideoI420, 64, 48));
  }
  DataRecorder::SetEnabled(false);
  EXPECT_EQ("{\"States\":{\"iHeight\":\"48\",\"iWidth\":\"64\"},\"Counters\":{\"iFrames\":\"2\"},"
            "\"Events\":[]}",
            recorder->ToJson());
}

TEST_F(VideoCaptureImplTest, SettingsAnswerWithoutEffect) {
  VideoCaptureCapability settings;
  EXPECT_EQ(-1, module_->QuerySettings(settings));
  EXPECT_EQ(nullptr, module_->DeviceName());
  EXPECT_EQ(10, module_->MaxSupportedFrameRate());
  EXPECT_FLOAT_EQ(1.0f, module_->GetCameraMaxZoomFactor());
  EXPECT_EQ(nullptr, module_->EncoderInterface());
  EXPECT_FALSE(module_->IsStarted());
  EXPECT_EQ(0, module_->Start(VideoCaptureCapability()));
  EXPECT_TRUE(module_->IsStarted());
  EXPECT_EQ(0, module_->Stop());
  EXPECT_FALSE(module_->IsStarted());
}

TEST(VideoCaptureFactory, DeviceModuleHasNoPushInputButTheSameBehaviour) {
  VideoCaptureModule* module = VideoCaptureFactory::Create(7, "cam0");
  EXPECT_EQ(1, module->AddRef());
  EXPECT_EQ(2, module->AddRef());
  EXPECT_EQ(nullptr, module->DeviceName()) << "the name is not kept";
  EXPECT_EQ(1, module->Release());
  EXPECT_EQ(0, module->Release());
}

}  // namespace
}  // namespace TavroRTC
