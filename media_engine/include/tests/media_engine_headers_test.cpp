// Checks what separately built binaries rely on in the media engine headers:
// the order of the observer and file-object operations (read from pointers
// to member, whose value on this ABI is the vtable offset) and the layout of
// the frame records.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IAudioEngineWrapper.h"
#include "IChatEngine.h"
#include "IJitterStatistics.h"
#include "IMediaEngine.h"
#include "IVideoEngine.h"
#include "IVideoListener.h"
#include "media_engine_api.h"

namespace {

struct Slot {
  long index;
  long adjust;  // byte offset of the sub-object whose table holds it
};

// Itanium C++ ABI: ptr = 1 + vtable byte offset, adj = this adjustment.
template <typename PMF>
Slot slotOf(PMF pmf) {
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(PMF) == sizeof(Rep), "unexpected member pointer size");
  std::memcpy(&rep, &pmf, sizeof rep);
  if ((rep.ptr & 1) == 0) return Slot{-1, 0};
  return Slot{static_cast<long>((rep.ptr - 1) / sizeof(void*)), static_cast<long>(rep.adj)};
}

// Seen through the file object, a member of its second base carries the
// adjustment to that base.
template <typename R, typename Base, typename... Args>
R (TavroRTC::ICMFile::*asFileMember(R (Base::*pmf)(Args...)))(Args...) {
  return pmf;
}

struct Row {
  Slot slot;
  long index;
  long adjust;
  const char* name;
};

TEST(MediaEngineInterfaces, OperationsSitInTheirListedSlots) {
  using tavro::media::IAudioFrameObserver;
  using tavro::media::ITraceService;
  using tavro::media::IVideoFrameObserver;
  using TavroRTC::ICMFile;
  using TavroRTC::ICMFileObserver;
  using tavro::media::IMediaEngine;
  const long audioPart = static_cast<long>(sizeof(TavroRTC::VCMVideoFileCallback));
  const std::vector<Row> rows = {
      {slotOf(&IVideoFrameObserver::onCaptureVideoFrame), 0, 0, "onCaptureVideoFrame"},
      {slotOf(&IVideoFrameObserver::onRenderVideoFrame), 1, 0, "onRenderVideoFrame"},
      {slotOf(&IAudioFrameObserver::onRecordAudioFrame), 0, 0, "onRecordAudioFrame"},
      {slotOf(&IAudioFrameObserver::onPlaybackAudioFrame), 1, 0, "onPlaybackAudioFrame"},
      {slotOf(&IAudioFrameObserver::onMixedAudioFrame), 2, 0, "onMixedAudioFrame"},
      {slotOf(&IAudioFrameObserver::onPlaybackAudioFrameBeforeMixing), 3, 0,
       "onPlaybackAudioFrameBeforeMixing"},
      {slotOf(&ICMFileObserver::GetICMFileObject), 0, 0, "GetICMFileObject"},
      {slotOf(&ICMFileObserver::InsertRawAudioPacket), 1, 0, "InsertRawAudioPacket"},
      // The file object's video part and its own operations share the first
      // table; the audio part has a table of its own.
      {slotOf(&ICMFile::onDecodeVideo), 0, 0, "onDecodeVideo"},
      {slotOf(&ICMFile::onEncodeVideo), 1, 0, "onEncodeVideo"},
      {slotOf(&ICMFile::onDecodeVideoSEI), 2, 0, "onDecodeVideoSEI"},
      {slotOf(&ICMFile::startAudioRecord), 3, 0, "startAudioRecord"},
      {slotOf(&ICMFile::startVideoRecord), 4, 0, "startVideoRecord"},
      {slotOf(&ICMFile::stopAudioRecord), 5, 0, "stopAudioRecord"},
      {slotOf(&ICMFile::stopVideoRecord), 6, 0, "stopVideoRecord"},
      {slotOf(&ICMFile::setVideoRotation), 7, 0, "setVideoRotation"},
      {slotOf(asFileMember(&ICMFile::onDecodeAudio)), 0, audioPart, "onDecodeAudio"},
      {slotOf(asFileMember(&ICMFile::onEncodeAudio)), 1, audioPart, "onEncodeAudio"},
      {slotOf(&ITraceService::release), 0, 0, "ITraceService::release"},
      {slotOf(static_cast<int (ITraceService::*)(const char*, int, unsigned int)>(
           &ITraceService::startLogService)), 1, 0, "startLogService(file)"},
      {slotOf(static_cast<int (ITraceService::*)(tavro::media::ITraceCallback*, unsigned int)>(
           &ITraceService::startLogService)), 2, 0, "startLogService(callback)"},
      {slotOf(&ITraceService::stopLogService), 3, 0, "stopLogService"},
      {slotOf(&ITraceService::setLogFile), 4, 0, "setLogFile"},
      {slotOf(&ITraceService::setTraceCallback), 5, 0, "setTraceCallback"},
      {slotOf(&ITraceService::setLogFilter), 6, 0, "setLogFilter"},
      {slotOf(&ITraceService::log), 7, 0, "log"},
      {slotOf(&ITraceService::flushLogFile), 8, 0, "flushLogFile"},
      {slotOf(&ITraceService::getLogFileName), 9, 0, "getLogFileName"},
      {slotOf(&ITraceService::setLogFileSize), 10, 0, "setLogFileSize"},
      {slotOf(&tavro::media::IChatEngine::release), 0, 0, "IChatEngine::release"},
      {slotOf(&tavro::media::IChatEngine::init), 1, 0, "IChatEngine::init"},
      {slotOf(&tavro::media::IChatEngine::stopCall), 5, 0, "IChatEngine::stopCall"},
      {slotOf(&tavro::media::IChatEngine::getEngineEvents), 11, 0, "getEngineEvents"},
      {slotOf(&tavro::media::IChatEngine::getParameter), 17, 0, "IChatEngine::getParameter"},
      {slotOf(&tavro::media::IChatEngine::setEngineCapabilities), 21, 0, "setEngineCapabilities"},
      // After the destructor pair.
      {slotOf(&tavro::media::IChatEngine::toString), 24, 0, "IChatEngine::toString"},
      {slotOf(&IMediaEngine::release), 0, 0, "IMediaEngine::release"},
      {slotOf(&IMediaEngine::registerAudioFrameObserver), 1, 0, "registerAudioFrameObserver"},
      {slotOf(&IMediaEngine::registerVideoFrameObserver), 2, 0, "registerVideoFrameObserver"},
      {slotOf(&IMediaEngine::registerVideoRenderFactory), 3, 0, "registerVideoRenderFactory"},
      {slotOf(static_cast<int (IMediaEngine::*)(tavro::media::MEDIA_SOURCE_TYPE,
                                                IAudioFrameObserver::AudioFrame*, bool)>(
           &IMediaEngine::pushAudioFrame)),
       4, 0, "pushAudioFrame(type, frame, wrap)"},
      {slotOf(static_cast<int (IMediaEngine::*)(IAudioFrameObserver::AudioFrame*)>(
           &IMediaEngine::pushAudioFrame)),
       5, 0, "pushAudioFrame(frame)"},
      {slotOf(&IMediaEngine::pullAudioFrame), 6, 0, "pullAudioFrame"},
      {slotOf(&IMediaEngine::setExternalVideoSource), 7, 0, "setExternalVideoSource"},
      {slotOf(&IMediaEngine::pushVideoFrame), 8, 0, "pushVideoFrame"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.slot.index, row.index) << row.name;
    EXPECT_EQ(row.slot.adjust, row.adjust) << row.name;
  }
}

// Slot n of a numbered table (the destructor pair being 1 and 2) sits at
// vtable index n - 1.
TEST(MediaEngineInterfaces, NumberedTablesKeepTheirOrder) {
  using tavro::media::IAudioEngineWrapper;
  using tavro::media::IJitterStatistics;
  using tavro::media::IVideoEngine;
  using tavro::media::IVideoListener;
  const std::vector<Row> rows = {
      {slotOf(&IVideoEngine::Init), 2, 0, "video 3 Init"},
      {slotOf(&IVideoEngine::receiveNetPacket), 4, 0, "video 5 receiveNetPacket"},
      {slotOf(&IVideoEngine::setVideoListener), 8, 0, "video 9 set listener"},
      {slotOf(&IVideoEngine::isCapturing), 13, 0, "video 14 isCapturing"},
      {slotOf(&IVideoEngine::setCodec), 26, 0, "video 27 setCodec"},
      {slotOf(&IVideoEngine::setCodecResolution), 27, 0, "video 28 setCodecResolution"},
      {slotOf(static_cast<int (IVideoEngine::*)(const char*)>(&IVideoEngine::setCaptureDevice)),
       45, 0, "video 46 setCaptureDevice(id)"},
      {slotOf(&IVideoEngine::validateVideoParameters), 69, 0, "video 70 validate"},
      {slotOf(&IVideoEngine::stateJson), 73, 0, "video 74 state JSON"},
      {slotOf(&IVideoEngine::DeliverFrame), 75, 0, "video 76 DeliverFrame"},
      {slotOf(&IVideoEngine::FrameToRender), 90, 0, "video 91 FrameToRender"},
      {slotOf(&IVideoEngine::reserved104), 103, 0, "video 104"},
      {slotOf(&IVideoEngine::onRequestVideoFrameResize), 113, 0, "video 114"},
      {slotOf(&IVideoEngine::SetVideoMinimumDelay), 123, 0, "video 124"},
      {slotOf(&IVideoEngine::OnCaptureError), 130, 0, "video 131 capture error"},
      {slotOf(&IAudioEngineWrapper::Init), 2, 0, "audio 3 Init"},
      {slotOf(static_cast<int (IAudioEngineWrapper::*)(unsigned int, const unsigned char*, int,
                                                       int, unsigned int, int)>(
           &IAudioEngineWrapper::receiveAudioPacket)), 7, 0, "audio 8 wide receive"},
      {slotOf(&IAudioEngineWrapper::startCall), 12, 0, "audio 13 startCall"},
      {slotOf(&IAudioEngineWrapper::removeRemoteUsers), 16, 0, "audio 17"},
      {slotOf(&IAudioEngineWrapper::setCodecByName), 23, 0, "audio 24 setCodecByName"},
      {slotOf(&IAudioEngineWrapper::setGameSoundSuppression), 45, 0, "audio 46"},
      {slotOf(&IAudioEngineWrapper::adaptMultiFrame), 68, 0, "audio 69 adaptMultiFrame"},
      {slotOf(&IAudioEngineWrapper::SendPacket), 74, 0, "audio 75 SendPacket"},
      {slotOf(&IAudioEngineWrapper::onEngineEvent), 81, 0, "audio 82 engine event"},
      {slotOf(&IAudioEngineWrapper::onLocalAudioStateChanged), 94, 0, "audio 95"},
      {slotOf(&IVideoListener::sendVideoPacket), 0, 0, "listener sendVideoPacket"},
      {slotOf(&IVideoListener::onVideoStat), 7, 0, "listener onVideoStat"},
      {slotOf(&IVideoListener::onUpdateVideoCodecRequest), 24, 0, "listener last"},
      {slotOf(&IJitterStatistics::GetJitterStatistics), 2, 0, "jitter first"},
      {slotOf(&IJitterStatistics::GetLocalStats), 7, 0, "jitter last"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.slot.index, row.index) << row.name;
    EXPECT_EQ(row.slot.adjust, row.adjust) << row.name;
  }
}

TEST(MediaEngineRecords, StatisticsRecordsKeepTheirOrder) {
  using Remote = tavro::media::IVideoListener::RemoteVideoStat;
  using Local = tavro::media::IVideoListener::LocalVideoStat;
  using Jitter = tavro::media::IJitterStatistics::JitterStatistics;
  EXPECT_EQ(offsetof(Remote, bytesReceived), 12u);
  EXPECT_EQ(offsetof(Remote, minFrameNumber), 72u);
  EXPECT_EQ(offsetof(Remote, lastDecodeFlag), 104u);
  EXPECT_EQ(offsetof(Remote, lastRenderReportValue), 120u);
  EXPECT_EQ(offsetof(Local, highCodecType), 28u);
  EXPECT_EQ(offsetof(Local, sendTargetBitrate), 72u);
  EXPECT_EQ(offsetof(Local, captureErrorState), 160u);
  EXPECT_EQ(offsetof(Local, localLastRenderValue), 176u);
  EXPECT_EQ(offsetof(Jitter, jitterBufferDelay), 4u);
  EXPECT_EQ(offsetof(Jitter, jitterCounter1), 20u);
  EXPECT_EQ(offsetof(Jitter, numChannels), 40u);
  EXPECT_EQ(sizeof(Jitter), 56u);
}

TEST(MediaEngineRecords, FieldsAreLaidOutInOrderWithTheirWidths) {
  using Video = tavro::media::IVideoFrameObserver::VideoFrame;
  using Audio = tavro::media::IAudioFrameObserver::AudioFrame;
  EXPECT_EQ(offsetof(Video, vStride), 20u);
  EXPECT_EQ(offsetof(Video, yBuffer), 24u);
  EXPECT_EQ(offsetof(Video, vBuffer), 40u);
  EXPECT_EQ(offsetof(Video, rotation), 48u);
  EXPECT_EQ(offsetof(Video, renderTimeMs), 56u);
  EXPECT_EQ(offsetof(Video, avsyncType), 64u);
  EXPECT_EQ(offsetof(Audio, samplesPerSec), 16u);
  EXPECT_EQ(offsetof(Audio, buffer), 24u);
  EXPECT_EQ(offsetof(Audio, renderTimeMs), 32u);
  EXPECT_EQ(offsetof(Audio, avsyncType), 40u);
  EXPECT_EQ(offsetof(TavroRTC::VFrameInfo, rotation), 16u);
  EXPECT_EQ(offsetof(TavroRTC::VFrameInfo, fromEncoder), 20u);
  EXPECT_EQ(offsetof(TavroRTC::VFrameInfo, senderFlag), 24u);
  // Type header, then deliver, aux, context and the processing callback.
  VideoSource source;
  const char* base = reinterpret_cast<const char*>(&source);
  EXPECT_EQ(reinterpret_cast<const char*>(&source.deliver) - base,
            static_cast<std::ptrdiff_t>(sizeof(void*)));
  EXPECT_EQ(reinterpret_cast<const char*>(&source.process) - base,
            static_cast<std::ptrdiff_t>(4 * sizeof(void*)));
  EXPECT_EQ(sizeof(VideoSource), 5 * sizeof(void*));
  using Pushed = tavro::media::ExternalVideoFrame;
  EXPECT_EQ(offsetof(Pushed, format), 4u);
  EXPECT_EQ(offsetof(Pushed, buffer), 8u);
  EXPECT_EQ(offsetof(Pushed, width), 16u);
  EXPECT_EQ(offsetof(Pushed, cropLeft), 24u);
  EXPECT_EQ(offsetof(Pushed, rotation), 40u);
  EXPECT_EQ(offsetof(Pushed, timestamp), 48u);
}

TEST(MediaEngineValues, SourceTypesAndExtendedSourceName) {
  EXPECT_EQ(tavro::media::AUDIO_PLAYOUT_SOURCE, 0);
  EXPECT_EQ(tavro::media::AUDIO_RECORDING_SOURCE, 1);
  VideoSourceEx source;
  EXPECT_STREQ(source.className(), "VideoSourceEx");
  EXPECT_EQ(source.deliver, nullptr);
  EXPECT_EQ(source.context, nullptr);
}

TEST(MediaEngineRecords, PacketInfoKeepsItsFieldWidths) {
  EXPECT_EQ(sizeof(tavro::media::ChatEngineEventData), 148u);
  using Packet = tavro::media::IVideoListener::PacketInfo;
  static_assert(sizeof(Packet::length) == 2, "length is 16 bits");
  static_assert(sizeof(Packet::packetizerByte) == 1, "8 bits");
  EXPECT_EQ(offsetof(Packet, length), 8u);
  EXPECT_EQ(offsetof(Packet, frameNumber), 12u);
  EXPECT_EQ(offsetof(Packet, packetizerWord1), 16u);
  EXPECT_EQ(offsetof(Packet, packetizerByte), 20u);
  EXPECT_EQ(offsetof(Packet, fecMethod), 21u);
  EXPECT_EQ(offsetof(Packet, codecType), 24u);
  EXPECT_EQ(offsetof(Packet, sendMode), 40u);
  EXPECT_EQ(offsetof(Packet, wireWord), 44u);
}

}  // namespace
