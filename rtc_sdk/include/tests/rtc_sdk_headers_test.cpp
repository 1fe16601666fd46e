// Checks the parts of the engine headers that other binaries depend on: the
// order of the virtual operations (read from the pointers to member, whose
// value on this ABI is the vtable offset), record layouts, fixed values and
// the default behaviour of the callback interfaces.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IRtcEngineEx.h"
#include "ITavroService.h"

namespace {

using namespace tavro::rtc;

// Itanium C++ ABI: a pointer to a virtual member function holds
// 1 + the byte offset of its vtable entry.
template <typename PMF>
long slotOf(PMF pmf) {
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(PMF) == sizeof(Rep), "unexpected member pointer size");
  std::memcpy(&rep, &pmf, sizeof rep);
  if ((rep.ptr & 1) == 0) return -1;  // not virtual
  return static_cast<long>((rep.ptr - 1) / sizeof(void*));
}

struct SlotRow {
  long slot;
  long number;  // position in the interface's list
  const char* name;
};

// The virtual destructor takes two vtable entries; numbering starts at 1
// with the destructor, so the n-th operation sits in entry n.
TEST(RtcEngineInterface, OperationsSitInTheirListedSlots) {
  const std::vector<SlotRow> rows = {
      {slotOf(&IRtcEngineEx::initialize), 2, "initialize"},
      {slotOf(&IRtcEngineEx::release), 3, "release"},
      {slotOf(&IRtcEngineEx::setChannelProfile), 4, "setChannelProfile"},
      {slotOf(&IRtcEngineEx::setClientRole), 5, "setClientRole"},
      {slotOf(&IRtcEngineEx::joinChannel), 6, "joinChannel"},
      {slotOf(&IRtcEngineEx::switchChannel), 7, "switchChannel"},
      {slotOf(&IRtcEngineEx::leaveChannel), 8, "leaveChannel"},
      {slotOf(&IRtcEngineEx::renewToken), 9, "renewToken"},
      {slotOf(&IRtcEngineEx::queryInterface), 10, "queryInterface"},
      {slotOf(&IRtcEngineEx::registerLocalUserAccount), 11, "registerLocalUserAccount"},
      {slotOf(&IRtcEngineEx::joinChannelWithUserAccount), 12, "joinChannelWithUserAccount"},
      {slotOf(&IRtcEngineEx::getUserInfoByUserAccount), 13, "getUserInfoByUserAccount"},
      {slotOf(&IRtcEngineEx::getUserInfoByUid), 14, "getUserInfoByUid"},
      {slotOf(static_cast<int (IRtcEngine::*)()>(&IRtcEngine::startEchoTest)), 15, "startEchoTest"},
      {slotOf(static_cast<int (IRtcEngine::*)(int)>(&IRtcEngine::startEchoTest)), 16, "startEchoTest"},
      {slotOf(&IRtcEngineEx::stopEchoTest), 17, "stopEchoTest"},
      {slotOf(&IRtcEngineEx::enableVideo), 18, "enableVideo"},
      {slotOf(&IRtcEngineEx::disableVideo), 19, "disableVideo"},
      {slotOf(&IRtcEngineEx::setVideoProfile), 20, "setVideoProfile"},
      {slotOf(&IRtcEngineEx::setVideoEncoderConfiguration), 21, "setVideoEncoderConfiguration"},
      {slotOf(&IRtcEngineEx::setCameraCapturerConfiguration), 22, "setCameraCapturerConfiguration"},
      {slotOf(&IRtcEngineEx::setupLocalVideo), 23, "setupLocalVideo"},
      {slotOf(&IRtcEngineEx::setupRemoteVideo), 24, "setupRemoteVideo"},
      {slotOf(&IRtcEngineEx::startPreview), 25, "startPreview"},
      {slotOf(&IRtcEngineEx::setRemoteUserPriority), 26, "setRemoteUserPriority"},
      {slotOf(&IRtcEngineEx::stopPreview), 27, "stopPreview"},
      {slotOf(&IRtcEngineEx::enableAudio), 28, "enableAudio"},
      {slotOf(&IRtcEngineEx::enableLocalAudio), 29, "enableLocalAudio"},
      {slotOf(&IRtcEngineEx::disableAudio), 30, "disableAudio"},
      {slotOf(&IRtcEngineEx::setAudioProfile), 31, "setAudioProfile"},
      {slotOf(&IRtcEngineEx::muteLocalAudioStream), 32, "muteLocalAudioStream"},
      {slotOf(&IRtcEngineEx::muteAllRemoteAudioStreams), 33, "muteAllRemoteAudioStreams"},
      {slotOf(&IRtcEngineEx::setDefaultMuteAllRemoteAudioStreams), 34, "setDefaultMuteAllRemoteAudioStreams"},
      {slotOf(&IRtcEngineEx::muteRemoteAudioStream), 35, "muteRemoteAudioStream"},
      {slotOf(&IRtcEngineEx::muteLocalVideoStream), 36, "muteLocalVideoStream"},
      {slotOf(&IRtcEngineEx::enableLocalVideo), 37, "enableLocalVideo"},
      {slotOf(&IRtcEngineEx::muteAllRemoteVideoStreams), 38, "muteAllRemoteVideoStreams"},
      {slotOf(&IRtcEngineEx::setDefaultMuteAllRemoteVideoStreams), 39, "setDefaultMuteAllRemoteVideoStreams"},
      {slotOf(&IRtcEngineEx::muteRemoteVideoStream), 40, "muteRemoteVideoStream"},
      {slotOf(&IRtcEngineEx::setRemoteVideoStreamType), 41, "setRemoteVideoStreamType"},
      {slotOf(&IRtcEngineEx::setRemoteDefaultVideoStreamType), 42, "setRemoteDefaultVideoStreamType"},
      {slotOf(&IRtcEngineEx::enableAudioVolumeIndication), 43, "enableAudioVolumeIndication"},
      {slotOf(&IRtcEngineEx::startAudioRecording), 44, "startAudioRecording"},
      {slotOf(&IRtcEngineEx::stopAudioRecording), 45, "stopAudioRecording"},
      {slotOf(&IRtcEngineEx::startAudioMixing), 46, "startAudioMixing"},
      {slotOf(&IRtcEngineEx::stopAudioMixing), 47, "stopAudioMixing"},
      {slotOf(&IRtcEngineEx::pauseAudioMixing), 48, "pauseAudioMixing"},
      {slotOf(&IRtcEngineEx::resumeAudioMixing), 49, "resumeAudioMixing"},
      {slotOf(&IRtcEngineEx::adjustAudioMixingVolume), 50, "adjustAudioMixingVolume"},
      {slotOf(&IRtcEngineEx::adjustAudioMixingPlayoutVolume), 51, "adjustAudioMixingPlayoutVolume"},
      {slotOf(&IRtcEngineEx::getAudioMixingPlayoutVolume), 52, "getAudioMixingPlayoutVolume"},
      {slotOf(&IRtcEngineEx::adjustAudioMixingPublishVolume), 53, "adjustAudioMixingPublishVolume"},
      {slotOf(&IRtcEngineEx::getAudioMixingPublishVolume), 54, "getAudioMixingPublishVolume"},
      {slotOf(&IRtcEngineEx::getAudioMixingDuration), 55, "getAudioMixingDuration"},
      {slotOf(&IRtcEngineEx::getAudioMixingCurrentPosition), 56, "getAudioMixingCurrentPosition"},
      {slotOf(&IRtcEngineEx::setAudioMixingPosition), 57, "setAudioMixingPosition"},
      {slotOf(&IRtcEngineEx::getEffectsVolume), 58, "getEffectsVolume"},
      {slotOf(&IRtcEngineEx::setEffectsVolume), 59, "setEffectsVolume"},
      {slotOf(&IRtcEngineEx::setVolumeOfEffect), 60, "setVolumeOfEffect"},
      {slotOf(&IRtcEngineEx::playEffect), 61, "playEffect"},
      {slotOf(&IRtcEngineEx::stopEffect), 62, "stopEffect"},
      {slotOf(&IRtcEngineEx::stopAllEffects), 63, "stopAllEffects"},
      {slotOf(&IRtcEngineEx::preloadEffect), 64, "preloadEffect"},
      {slotOf(&IRtcEngineEx::unloadEffect), 65, "unloadEffect"},
      {slotOf(&IRtcEngineEx::pauseEffect), 66, "pauseEffect"},
      {slotOf(&IRtcEngineEx::pauseAllEffects), 67, "pauseAllEffects"},
      {slotOf(&IRtcEngineEx::resumeEffect), 68, "resumeEffect"},
      {slotOf(&IRtcEngineEx::resumeAllEffects), 69, "resumeAllEffects"},
      {slotOf(&IRtcEngineEx::enableSoundPositionIndication), 70, "enableSoundPositionIndication"},
      {slotOf(&IRtcEngineEx::setRemoteVoicePosition), 71, "setRemoteVoicePosition"},
      {slotOf(&IRtcEngineEx::setLocalVoicePitch), 72, "setLocalVoicePitch"},
      {slotOf(&IRtcEngineEx::setLocalVoiceEqualization), 73, "setLocalVoiceEqualization"},
      {slotOf(&IRtcEngineEx::setLocalVoiceReverb), 74, "setLocalVoiceReverb"},
      {slotOf(&IRtcEngineEx::setLocalVoiceChanger), 75, "setLocalVoiceChanger"},
      {slotOf(&IRtcEngineEx::setLocalVoiceReverbPreset), 76, "setLocalVoiceReverbPreset"},
      {slotOf(&IRtcEngineEx::setLogFile), 77, "setLogFile"},
      {slotOf(&IRtcEngineEx::setLogFilter), 78, "setLogFilter"},
      {slotOf(&IRtcEngineEx::setLogFileSize), 79, "setLogFileSize"},
      {slotOf(&IRtcEngineEx::setLocalRenderMode), 80, "setLocalRenderMode"},
      {slotOf(&IRtcEngineEx::setRemoteRenderMode), 81, "setRemoteRenderMode"},
      {slotOf(&IRtcEngineEx::setLocalVideoMirrorMode), 82, "setLocalVideoMirrorMode"},
      {slotOf(&IRtcEngineEx::enableDualStreamMode), 83, "enableDualStreamMode"},
      {slotOf(&IRtcEngineEx::setExternalAudioSource), 84, "setExternalAudioSource"},
      {slotOf(&IRtcEngineEx::setExternalAudioSink), 85, "setExternalAudioSink"},
      {slotOf(&IRtcEngineEx::setRecordingAudioFrameParameters), 86, "setRecordingAudioFrameParameters"},
      {slotOf(&IRtcEngineEx::setPlaybackAudioFrameParameters), 87, "setPlaybackAudioFrameParameters"},
      {slotOf(&IRtcEngineEx::setMixedAudioFrameParameters), 88, "setMixedAudioFrameParameters"},
      {slotOf(&IRtcEngineEx::adjustRecordingSignalVolume), 89, "adjustRecordingSignalVolume"},
      {slotOf(&IRtcEngineEx::adjustPlaybackSignalVolume), 90, "adjustPlaybackSignalVolume"},
      {slotOf(&IRtcEngineEx::enableWebSdkInteroperability), 91, "enableWebSdkInteroperability"},
      {slotOf(&IRtcEngineEx::setLocalPublishFallbackOption), 92, "setLocalPublishFallbackOption"},
      {slotOf(&IRtcEngineEx::setRemoteSubscribeFallbackOption), 93, "setRemoteSubscribeFallbackOption"},
      {slotOf(&IRtcEngineEx::getCallId), 94, "getCallId"},
      {slotOf(&IRtcEngineEx::rate), 95, "rate"},
      {slotOf(&IRtcEngineEx::complain), 96, "complain"},
      {slotOf(&IRtcEngineEx::getVersion), 97, "getVersion"},
      {slotOf(&IRtcEngineEx::enableLastmileTest), 98, "enableLastmileTest"},
      {slotOf(&IRtcEngineEx::disableLastmileTest), 99, "disableLastmileTest"},
      {slotOf(&IRtcEngineEx::startLastmileProbeTest), 100, "startLastmileProbeTest"},
      {slotOf(&IRtcEngineEx::stopLastmileProbeTest), 101, "stopLastmileProbeTest"},
      {slotOf(&IRtcEngineEx::getErrorDescription), 102, "getErrorDescription"},
      {slotOf(&IRtcEngineEx::setEncryptionSecret), 103, "setEncryptionSecret"},
      {slotOf(&IRtcEngineEx::setEncryptionMode), 104, "setEncryptionMode"},
      {slotOf(&IRtcEngineEx::enableEncryption), 105, "enableEncryption"},
      {slotOf(&IRtcEngineEx::registerPacketObserver), 106, "registerPacketObserver"},
      {slotOf(&IRtcEngineEx::createDataStream), 107, "createDataStream"},
      {slotOf(&IRtcEngineEx::sendStreamMessage), 108, "sendStreamMessage"},
      {slotOf(&IRtcEngineEx::addPublishStreamUrl), 109, "addPublishStreamUrl"},
      {slotOf(&IRtcEngineEx::removePublishStreamUrl), 110, "removePublishStreamUrl"},
      {slotOf(&IRtcEngineEx::setLiveTranscoding), 111, "setLiveTranscoding"},
      {slotOf(&IRtcEngineEx::addVideoWatermark), 112, "addVideoWatermark"},
      {slotOf(&IRtcEngineEx::clearVideoWatermarks), 113, "clearVideoWatermarks"},
      {slotOf(&IRtcEngineEx::setBeautyEffectOptions), 114, "setBeautyEffectOptions"},
      {slotOf(&IRtcEngineEx::addInjectStreamUrl), 115, "addInjectStreamUrl"},
      {slotOf(&IRtcEngineEx::startChannelMediaRelay), 116, "startChannelMediaRelay"},
      {slotOf(&IRtcEngineEx::updateChannelMediaRelay), 117, "updateChannelMediaRelay"},
      {slotOf(&IRtcEngineEx::stopChannelMediaRelay), 118, "stopChannelMediaRelay"},
      {slotOf(&IRtcEngineEx::removeInjectStreamUrl), 119, "removeInjectStreamUrl"},
      {slotOf(&IRtcEngineEx::registerEventHandler), 120, "registerEventHandler"},
      {slotOf(&IRtcEngineEx::unregisterEventHandler), 121, "unregisterEventHandler"},
      {slotOf(&IRtcEngineEx::getConnectionState), 122, "getConnectionState"},
      {slotOf(&IRtcEngineEx::registerMediaMetadataObserver), 123, "registerMediaMetadataObserver"},
      {slotOf(&IRtcEngineEx::setVideoProfileEx), 124, "setVideoProfileEx"},
      {slotOf(&IRtcEngineEx::setAppType), 125, "setAppType"},
      {slotOf(&IRtcEngineEx::initializeEx), 126, "initializeEx"},
      {slotOf(&IRtcEngineEx::setVideoCanvas), 127, "setVideoCanvas"},
      {slotOf(&IRtcEngineEx::setParameters), 128, "setParameters"},
      {slotOf(&IRtcEngineEx::getParameters), 129, "getParameters"},
      {slotOf(&IRtcEngineEx::setProfile), 130, "setProfile"},
      {slotOf(&IRtcEngineEx::getProfile), 131, "getProfile"},
      {slotOf(&IRtcEngineEx::notifyNetworkChange), 132, "notifyNetworkChange"},
      {slotOf(&IRtcEngineEx::sendReportMessage), 133, "sendReportMessage"},
      {slotOf(&IRtcEngineEx::getOptionsByVideoProfile), 134, "getOptionsByVideoProfile"},
      {slotOf(&IRtcEngineEx::getRtcContext), 135, "getRtcContext"},
      {slotOf(&IRtcEngineEx::setLogCallback), 136, "setLogCallback"},
      {slotOf(&IRtcEngineEx::makeQualityReportUrl), 137, "makeQualityReportUrl"},
      {slotOf(&IRtcEngineEx::reportWebAgentVideoStats), 138, "reportWebAgentVideoStats"},
      {slotOf(&IRtcEngineEx::printLog), 139, "printLog"},
      {slotOf(&IRtcEngineEx::runOnWorkerThread), 140, "runOnWorkerThread"},
      {slotOf(&IRtcEngineEx::reportOmbrisCounters), 141, "reportOmbrisCounters"},
      {slotOf(&IRtcEngineEx::reportRecordingOmbrisEvent), 142, "reportRecordingOmbrisEvent"},
      {slotOf(&IRtcEngineEx::addVideoCapture), 143, "addVideoCapture"},
      {slotOf(&IRtcEngineEx::addLocalVideoRender), 144, "addLocalVideoRender"},
      {slotOf(&IRtcEngineEx::addVideoReceiveTrack), 145, "addVideoReceiveTrack"},
      {slotOf(&IRtcEngineEx::removeVideoReceiveTrack), 146, "removeVideoReceiveTrack"},
      {slotOf(&IRtcEngineEx::addInjectStreamUrl2), 147, "addInjectStreamUrl2"},
      {slotOf(&IRtcEngineEx::registerAvTransportPacketInfoObserver), 148, "registerAvTransportPacketInfoObserver"},
  };
  ASSERT_EQ(rows.size(), 147u);
  for (const SlotRow& row : rows) {
    EXPECT_EQ(row.slot, row.number) << row.name;
  }
}

// Callbacks are numbered from 1 after the destructor's two entries.
TEST(RtcEngineEventHandlerInterface, CallbacksSitInTheirListedSlots) {
  const std::vector<SlotRow> rows = {
      {slotOf(&IRtcEngineEventHandlerEx::onWarning), 1, "onWarning"},
      {slotOf(&IRtcEngineEventHandlerEx::onError), 2, "onError"},
      {slotOf(&IRtcEngineEventHandlerEx::onJoinChannelSuccess), 3, "onJoinChannelSuccess"},
      {slotOf(&IRtcEngineEventHandlerEx::onRejoinChannelSuccess), 4, "onRejoinChannelSuccess"},
      {slotOf(&IRtcEngineEventHandlerEx::onLeaveChannel), 5, "onLeaveChannel"},
      {slotOf(&IRtcEngineEventHandlerEx::onClientRoleChanged), 6, "onClientRoleChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onUserJoined), 7, "onUserJoined"},
      {slotOf(&IRtcEngineEventHandlerEx::onUserOffline), 8, "onUserOffline"},
      {slotOf(&IRtcEngineEventHandlerEx::onLastmileQuality), 9, "onLastmileQuality"},
      {slotOf(&IRtcEngineEventHandlerEx::onLastmileProbeResult), 10, "onLastmileProbeResult"},
      {slotOf(&IRtcEngineEventHandlerEx::onConnectionInterrupted), 11, "onConnectionInterrupted"},
      {slotOf(&IRtcEngineEventHandlerEx::onConnectionLost), 12, "onConnectionLost"},
      {slotOf(&IRtcEngineEventHandlerEx::onConnectionBanned), 13, "onConnectionBanned"},
      {slotOf(&IRtcEngineEventHandlerEx::onApiCallExecuted), 14, "onApiCallExecuted"},
      {slotOf(&IRtcEngineEventHandlerEx::onRequestToken), 15, "onRequestToken"},
      {slotOf(&IRtcEngineEventHandlerEx::onTokenPrivilegeWillExpire), 16, "onTokenPrivilegeWillExpire"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioQuality), 17, "onAudioQuality"},
      {slotOf(&IRtcEngineEventHandlerEx::onRtcStats), 18, "onRtcStats"},
      {slotOf(&IRtcEngineEventHandlerEx::onNetworkQuality), 19, "onNetworkQuality"},
      {slotOf(&IRtcEngineEventHandlerEx::onLocalVideoStats), 20, "onLocalVideoStats"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteVideoStats), 21, "onRemoteVideoStats"},
      {slotOf(&IRtcEngineEventHandlerEx::onLocalAudioStats), 22, "onLocalAudioStats"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteAudioStats), 23, "onRemoteAudioStats"},
      {slotOf(&IRtcEngineEventHandlerEx::onLocalAudioStateChanged), 24, "onLocalAudioStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteAudioStateChanged), 25, "onRemoteAudioStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioVolumeIndication), 26, "onAudioVolumeIndication"},
      {slotOf(&IRtcEngineEventHandlerEx::onActiveSpeaker), 27, "onActiveSpeaker"},
      {slotOf(&IRtcEngineEventHandlerEx::onVideoStopped), 28, "onVideoStopped"},
      {slotOf(&IRtcEngineEventHandlerEx::onFirstLocalVideoFrame), 29, "onFirstLocalVideoFrame"},
      {slotOf(&IRtcEngineEventHandlerEx::onFirstRemoteVideoDecoded), 30, "onFirstRemoteVideoDecoded"},
      {slotOf(&IRtcEngineEventHandlerEx::onFirstRemoteVideoFrame), 31, "onFirstRemoteVideoFrame"},
      {slotOf(&IRtcEngineEventHandlerEx::onUserMuteAudio), 32, "onUserMuteAudio"},
      {slotOf(&IRtcEngineEventHandlerEx::onUserMuteVideo), 33, "onUserMuteVideo"},
      {slotOf(&IRtcEngineEventHandlerEx::onUserEnableVideo), 34, "onUserEnableVideo"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioDeviceStateChanged), 35, "onAudioDeviceStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioDeviceVolumeChanged), 36, "onAudioDeviceVolumeChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onCameraReady), 37, "onCameraReady"},
      {slotOf(&IRtcEngineEventHandlerEx::onCameraFocusAreaChanged), 38, "onCameraFocusAreaChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onCameraExposureAreaChanged), 39, "onCameraExposureAreaChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioMixingFinished), 40, "onAudioMixingFinished"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioMixingStateChanged), 41, "onAudioMixingStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteAudioMixingBegin), 42, "onRemoteAudioMixingBegin"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteAudioMixingEnd), 43, "onRemoteAudioMixingEnd"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioEffectFinished), 44, "onAudioEffectFinished"},
      {slotOf(&IRtcEngineEventHandlerEx::onFirstRemoteAudioDecoded), 45, "onFirstRemoteAudioDecoded"},
      {slotOf(&IRtcEngineEventHandlerEx::onVideoDeviceStateChanged), 46, "onVideoDeviceStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onLocalVideoStateChanged), 47, "onLocalVideoStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onVideoSizeChanged), 48, "onVideoSizeChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteVideoStateChanged), 49, "onRemoteVideoStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onUserEnableLocalVideo), 50, "onUserEnableLocalVideo"},
      {slotOf(&IRtcEngineEventHandlerEx::onStreamMessage), 51, "onStreamMessage"},
      {slotOf(&IRtcEngineEventHandlerEx::onStreamMessageError), 52, "onStreamMessageError"},
      {slotOf(&IRtcEngineEventHandlerEx::onMediaEngineLoadSuccess), 53, "onMediaEngineLoadSuccess"},
      {slotOf(&IRtcEngineEventHandlerEx::onMediaEngineStartCallSuccess), 54, "onMediaEngineStartCallSuccess"},
      {slotOf(&IRtcEngineEventHandlerEx::onChannelMediaRelayStateChanged), 55, "onChannelMediaRelayStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onChannelMediaRelayEvent), 56, "onChannelMediaRelayEvent"},
      {slotOf(&IRtcEngineEventHandlerEx::onFirstLocalAudioFrame), 57, "onFirstLocalAudioFrame"},
      {slotOf(&IRtcEngineEventHandlerEx::onFirstRemoteAudioFrame), 58, "onFirstRemoteAudioFrame"},
      {slotOf(&IRtcEngineEventHandlerEx::onRtmpStreamingStateChanged), 59, "onRtmpStreamingStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onStreamPublished), 60, "onStreamPublished"},
      {slotOf(&IRtcEngineEventHandlerEx::onStreamUnpublished), 61, "onStreamUnpublished"},
      {slotOf(&IRtcEngineEventHandlerEx::onTranscodingUpdated), 62, "onTranscodingUpdated"},
      {slotOf(&IRtcEngineEventHandlerEx::onStreamInjectedStatus), 63, "onStreamInjectedStatus"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioRouteChanged), 64, "onAudioRouteChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onLocalPublishFallbackToAudioOnly), 65, "onLocalPublishFallbackToAudioOnly"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteSubscribeFallbackToAudioOnly), 66, "onRemoteSubscribeFallbackToAudioOnly"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteAudioTransportStats), 67, "onRemoteAudioTransportStats"},
      {slotOf(&IRtcEngineEventHandlerEx::onRemoteVideoTransportStats), 68, "onRemoteVideoTransportStats"},
      {slotOf(&IRtcEngineEventHandlerEx::onMicrophoneEnabled), 69, "onMicrophoneEnabled"},
      {slotOf(&IRtcEngineEventHandlerEx::onConnectionStateChanged), 70, "onConnectionStateChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onNetworkTypeChanged), 71, "onNetworkTypeChanged"},
      {slotOf(&IRtcEngineEventHandlerEx::onLocalUserRegistered), 72, "onLocalUserRegistered"},
      {slotOf(&IRtcEngineEventHandlerEx::onUserInfoUpdated), 73, "onUserInfoUpdated"},
      {slotOf(&IRtcEngineEventHandlerEx::onAudioTransportQuality), 74, "onAudioTransportQuality"},
      {slotOf(&IRtcEngineEventHandlerEx::onVideoTransportQuality), 75, "onVideoTransportQuality"},
      {slotOf(&IRtcEngineEventHandlerEx::onRecap), 76, "onRecap"},
      {slotOf(&IRtcEngineEventHandlerEx::onEvent), 77, "onEvent"},
      {slotOf(&IRtcEngineEventHandlerEx::onLogEvent), 78, "onLogEvent"},
      {slotOf(&IRtcEngineEventHandlerEx::onMediaEngineEvent), 79, "onMediaEngineEvent"},
      {slotOf(&IRtcEngineEventHandlerEx::onCustomizedSei), 80, "onCustomizedSei"},
  };
  ASSERT_EQ(rows.size(), 80u);
  for (const SlotRow& row : rows) {
    EXPECT_EQ(row.slot, row.number + 1) << row.name;
  }
}

// No virtual destructor: release() is the first entry.
TEST(RtcEngineParameterInterface, OperationsSitInTheirListedSlots) {
  const std::vector<SlotRow> rows = {
      {slotOf(&IRtcEngineParameter::release), 1, "release"},
      {slotOf(&IRtcEngineParameter::setBool), 2, "setBool"},
      {slotOf(&IRtcEngineParameter::setInt), 3, "setInt"},
      {slotOf(&IRtcEngineParameter::setUInt), 4, "setUInt"},
      {slotOf(&IRtcEngineParameter::setNumber), 5, "setNumber"},
      {slotOf(&IRtcEngineParameter::setString), 6, "setString"},
      {slotOf(&IRtcEngineParameter::setObject), 7, "setObject"},
      {slotOf(&IRtcEngineParameter::getBool), 8, "getBool"},
      {slotOf(&IRtcEngineParameter::getInt), 9, "getInt"},
      {slotOf(&IRtcEngineParameter::getUInt), 10, "getUInt"},
      {slotOf(&IRtcEngineParameter::getNumber), 11, "getNumber"},
      {slotOf(&IRtcEngineParameter::getString), 12, "getString"},
      {slotOf(&IRtcEngineParameter::getObject), 13, "getObject"},
      {slotOf(&IRtcEngineParameter::getArray), 14, "getArray"},
      {slotOf(&IRtcEngineParameter::setParameters), 15, "setParameters"},
      {slotOf(&IRtcEngineParameter::setProfile), 16, "setProfile"},
      {slotOf(&IRtcEngineParameter::convertPath), 17, "convertPath"},
  };
  for (const SlotRow& row : rows) {
    EXPECT_EQ(row.slot, row.number - 1) << row.name;
  }
}

TEST(SmallInterfaces, OperationsSitInTheirListedSlots) {
  using tavro::base::ITavroService;
  using tavro::base::ITavroServiceEx;
  using tavro::util::IString;
  // Zero-based vtable entries, destructors counted twice.
  const std::vector<SlotRow> rows = {
      {slotOf(&IRtcAvTransportPacketInfoObserver::onVideoTransportPacketInfo), 0, "onVideoTransportPacketInfo"},
      {slotOf(&IRtcAvTransportPacketInfoObserver::onAudioTransportPacketInfo), 1, "onAudioTransportPacketInfo"},
      {slotOf(&IString::empty), 2, "IString::empty"},
      {slotOf(&IString::c_str), 3, "IString::c_str"},
      {slotOf(&IString::data), 4, "IString::data"},
      {slotOf(&IString::length), 5, "IString::length"},
      {slotOf(&IString::release), 6, "IString::release"},
      {slotOf(&ITavroServiceEx::release), 2, "ITavroService::release"},
      {slotOf(&ITavroServiceEx::initialize), 3, "ITavroService::initialize"},
      {slotOf(&ITavroServiceEx::getVersion), 4, "ITavroService::getVersion"},
      {slotOf(&ITavroServiceEx::createQuorService), 5, "ITavroService::createQuorService"},
      {slotOf(&ITavroServiceEx::initializeEx), 6, "ITavroServiceEx::initializeEx"},
      {slotOf(&ITavroServiceEx::panic), 7, "ITavroServiceEx::panic"},
      {slotOf(&ITavroServiceEx::getServiceId), 8, "ITavroServiceEx::getServiceId"},
      {slotOf(&ITavroServiceEx::getApiTracer), 9, "ITavroServiceEx::getApiTracer"},
  };
  for (const SlotRow& row : rows) {
    EXPECT_EQ(row.slot, row.number) << row.name;
  }
}

TEST(RtcEngineRecords, FieldsAreLaidOutInOrderWithTheirWidths) {
  // Call statistics: seven 32-bit counters, six 32-bit bit rates (a 200-user
  // channel passes 65 535 kbit/s), three 16-bit figures, the user count,
  // then two doubles.
  EXPECT_EQ(offsetof(RtcStats, rxVideoBytes), 24u);
  EXPECT_EQ(offsetof(RtcStats, txKBitRate), 28u);
  EXPECT_EQ(offsetof(RtcStats, rxAudioKBitRate), 36u);
  EXPECT_EQ(offsetof(RtcStats, txAudioKBitRate), 40u);
  EXPECT_EQ(offsetof(RtcStats, lastmileDelay), 52u);
  EXPECT_EQ(offsetof(RtcStats, mediaEngineStat2), 56u);
  EXPECT_EQ(offsetof(RtcStats, userCount), 60u);
  EXPECT_EQ(offsetof(RtcStats, cpuAppUsage), 64u);
  EXPECT_EQ(offsetof(RtcStats, cpuTotalUsage), 72u);
  EXPECT_EQ(sizeof(RemoteVideoStats), 11 * 4u);
  EXPECT_EQ(offsetof(RemoteVideoStats, rxStreamType), 8 * 4u);
  EXPECT_EQ(sizeof(RemoteAudioStats), 10 * 4u);
  EXPECT_EQ(sizeof(LocalVideoStats), 12 * 4u);
  EXPECT_EQ(sizeof(LastmileProbeResult), 8 * 4u);
  EXPECT_EQ(sizeof(AudioVolumeInfo), 8u);
  EXPECT_EQ(offsetof(UserInfo, userAccount), 4u);
  EXPECT_EQ(sizeof(UserInfo::userAccount), 256u);
  EXPECT_EQ(sizeof(VideoEncoderConfiguration), 8 * 4u);
  EXPECT_EQ(offsetof(VideoEncoderConfiguration, bitrate), 16u);
  EXPECT_EQ(offsetof(VideoEncoderConfiguration, degradationPrefer), 28u);
  EXPECT_EQ(offsetof(VideoCanvas, renderMode), 8u);
  EXPECT_EQ(offsetof(VideoCanvas, uid), 12u);
  EXPECT_EQ(offsetof(VideoCanvas, priv), 16u);
  EXPECT_EQ(offsetof(LastmileProbeConfig, expectedUplinkBitrate), 4u);
  EXPECT_EQ(offsetof(EncryptionConfig, encryptionKey), 8u);
  EXPECT_EQ(offsetof(RtcImage, height), 20u);
  EXPECT_EQ(offsetof(RtcEngineContext, appId), 8u);
  EXPECT_EQ(offsetof(RtcEngineContextEx, isExHandler), 8u);
  EXPECT_EQ(offsetof(RtcEngineContextEx, reservedFlag), 9u);
  EXPECT_EQ(offsetof(RtcEngineContextEx, appId), 16u);
  EXPECT_EQ(offsetof(RtcEngineContextEx, context), 24u);
  EXPECT_EQ(offsetof(RtcEngineContextEx, configDir), 32u);
  EXPECT_EQ(offsetof(RtcEngineContextEx, dataDir), 40u);
  EXPECT_EQ(sizeof(video_transport_packet_info), 16u);
  EXPECT_EQ(offsetof(video_transport_packet_info, ts), 12u);
  EXPECT_EQ(offsetof(audio_transport_packet_info, sent_ts), 8u);
  EXPECT_EQ(sizeof(WebAgentVideoStats), 20u);
}

TEST(RtcEngineValues, NumbersOtherPartsRelyOn) {
  EXPECT_EQ(tavro::TAVRO_IID_RTC_ENGINE_PARAMETER, 3);
  EXPECT_EQ(tavro::TAVRO_IID_MEDIA_ENGINE, 4);
  EXPECT_EQ(tavro::TAVRO_IID_RTC_ENGINE_EX, 44221);
  EXPECT_EQ(CHANNEL_PROFILE_LIVE_BROADCASTING, 1);
  EXPECT_EQ(CLIENT_ROLE_BROADCASTER, 1);
  EXPECT_EQ(CLIENT_ROLE_AUDIENCE, 2);
  EXPECT_EQ(CONNECTION_STATE_DISCONNECTED, 1);
  EXPECT_EQ(CONNECTION_STATE_FAILED, 5);
  EXPECT_EQ(CONNECTION_CHANGED_INTERRUPTED, 2);
  EXPECT_EQ(CONNECTION_CHANGED_LEAVE_CHANNEL, 5);
  EXPECT_EQ(USER_OFFLINE_BECOME_AUDIENCE, 2);
  EXPECT_EQ(REMOTE_VIDEO_STREAM_LOW, 1);
  EXPECT_EQ(AUDIO_MIXING_FAILED, 714);
  EXPECT_EQ(AUDIO_MIXING_ERROR_INTERRUPTED, 703);
  EXPECT_EQ(AES_128_GCM, 5);
  EXPECT_EQ(AES_256_GCM, 6);
  EXPECT_EQ(RECORDING_EVENT_LEAVE, 2);
  EXPECT_EQ(MEDIA_IO_TYPE_SCREEN, 3);
}

// A handler that overrides nothing receives nothing and answers false to the
// two callbacks that return a value.
TEST(RtcEngineEventHandlerInterface, DefaultsDoNothing) {
  IRtcEngineEventHandlerEx handler;
  IRtcEngineEventHandler& base = handler;
  base.onUserJoined(7, 10);
  base.onAudioVolumeIndication(nullptr, 0, 0);
  std::string payload = "x";
  EXPECT_FALSE(handler.onEvent(static_cast<RTC_EVENT>(13013), &payload));
  EXPECT_EQ(payload, "x");
  const void* data = nullptr;
  int length = -1;
  EXPECT_FALSE(handler.onCustomizedSei(&data, &length));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, -1);
}

class CountedString : public tavro::util::IString {
 public:
  explicit CountedString(int* releases) : releases_(releases) {}
  bool empty() const override { return true; }
  const char* c_str() override { return ""; }
  const char* data() override { return ""; }
  std::size_t length() override { return 0; }
  void release() override {
    ++*releases_;
    delete this;
  }

 private:
  int* releases_;
};

TEST(AutoPtr, ReleasesWhatItOwnsOnceAndNeverWhatItGaveUp) {
  int releases = 0;
  {
    tavro::util::AutoPtr<tavro::util::IString> a(new CountedString(&releases));
    tavro::util::AutoPtr<tavro::util::IString> b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    b.reset(new CountedString(&releases));
    EXPECT_EQ(releases, 1);
    tavro::util::IString* raw = b.release();
    EXPECT_FALSE(b);
    raw->release();
    EXPECT_EQ(releases, 2);
    b.reset(new CountedString(&releases));
  }
  EXPECT_EQ(releases, 3);
}


TEST(AParameter, NullEngineGivesAnEmptyHolder) {
  AParameter holder(static_cast<IRtcEngine*>(nullptr));
  EXPECT_FALSE(holder);
  EXPECT_EQ(holder.get(), nullptr);
}

}  // namespace
