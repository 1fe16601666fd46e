// The audio engine wrapper's send-codec policy: every codec change by name
// passes here, the bandwidth switch between the two speech codecs runs on
// the send path, and the server mode restarts the engine.
#include <cstdio>
#include <cstring>

#include "chat_engine/audio_engine_wrapper.h"
#include "chat_engine/engine_seams.h"
#include "chat_engine/parameter_access.h"
#include "chat_engine/parameters/media_engine_parameter_collection.h"
#include "system_wrappers/interface/tick_util.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

using TavroRTC::Trace;

namespace {

void Note(const char* text) {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "%s", text);
}

bool IsMusicPayload(int type) { return (type >= 74 && type <= 79) || type == 122; }

}  // namespace

int64_t AudioEngineWrapper::nowMs() const { return TavroRTC::TickTime::MillisecondTimestamp(); }

bool AudioEngineWrapper::writeInt(const char* key, int value) {
  return context_ && writeIntParameter(context_->parameters, key, value);
}

int AudioEngineWrapper::numOfCodecs() { return codec_ ? codec_->NumOfCodecs() : -1; }

int AudioEngineWrapper::getCodecDescription(int index, char* buffer, int size) {
  if (!codec_) return -1;
  TavroRTC::CodecInst c{};
  codec_->GetCodec(index, c);
  if (buffer && size > 0)
    std::snprintf(buffer, static_cast<size_t>(size), "%s Freq:%d Rate:%d", c.plname, c.plfreq,
                  c.rate);
  return 0;
}

int AudioEngineWrapper::findCodecIndex(const char* name) const {
  if (!codec_ || !name || !*name) return -1;
  const int count = codec_->NumOfCodecs();
  for (int i = 0; i < count; ++i) {
    TavroRTC::CodecInst c{};
    if (codec_->GetCodec(i, c) == 0 && std::strncmp(c.plname, name, sizeof(c.plname)) == 0)
      return i;
  }
  return -1;
}

int AudioEngineWrapper::setCodecByIndex(int index) {
  if (index < 0) return -1;
  codec_index_ = index;  // kept on failure: the next call start retries it
  if (!codec_) return -1;
  TavroRTC::CodecInst c{};
  const int found = codec_->GetCodec(index, c);
  if (found < 0) {
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceChatEngine, -1,
               "SetCodec error : index %d not found", index);
    return found;
  }
  int channels = 0;
  if (c.payload_type == 122 && readInt("che.audio.codec.opus_channel", &channels) && channels > 0)
    c.channels = static_cast<decltype(c.channels)>(channels);
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
             "SetCodec by type : No. %d, Channel %d", c.payload_type, static_cast<int>(c.channels));
  const int sent = codec_->SetSendCodec(c);
  music_codec_ = IsMusicPayload(c.payload_type);
  writeBool("che.audio.music.codec", music_codec_);
  if (sent != 0) {
    // A codec without an encoder here: say so rather than report it applied.
    Trace::Add(TavroRTC::kTraceError, TavroRTC::kTraceChatEngine, -1,
               "SetCodec error : %s refused by the coding module", c.plname);
    return sent;
  }
  return found;
}

int AudioEngineWrapper::setCodecByName(const char* name, bool force) {
  if (!codec_ || !name || !*name) return -1;
  const int index = findCodecIndex(name);
  if (index < 0) return -1;
  return guardedPolicy(index, force);
}

int AudioEngineWrapper::guardedPolicy(int index, bool force) {
  if (isSet("che.extSmoothMode") && codec_switch_ms_ != -1) {
    // Refused, and said so: a 0 here would read as applied.
    Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceChatEngine, -1,
               "bypass setCodec, due to last policy is still effective");
    return kCodecRefused;
  }
  return codecPolicy(index, force);
}

int AudioEngineWrapper::applyOpusProfile(int config) {
  struct Row {
    int bitrate;
    int channels;
  };
  static const Row kRows[] = {{0, 0}, {0, 1}, {48000, 1}, {56000, 2}, {128000, 1}, {192000, 2}};
  if (config < 1 || config > 5) return 0;
  if (kRows[config].bitrate > 0) writeInt("che.audio.codec.bitrate", kRows[config].bitrate);
  writeInt("che.audio.codec.opus_channel", kRows[config].channels);
  return 0;
}

int AudioEngineWrapper::codecPolicy(int index, bool force) {
  MediaEngineParameterCollection* c = collection_;
  const bool override_on = c && c->codecOverride;
  if (isSet("che.audio.live_for_comm") && !isSet("che.enable.unified.comm") &&
      !isSet("che.video.web_h264_interop_enable") && !override_on) {
    Note("setCodec to ZIRA in use live for comm mode");
    return setCodecByIndex(findCodecIndex("ZIRA"));
  }
  if (override_on && !force) {
    Trace::Add(TavroRTC::kTraceWarning, TavroRTC::kTraceChatEngine, -1,
               "bypass setCodec, override state is in force");
    return kCodecRefused;
  }
  if (index == findCodecIndex("ZELA")) {
    if (!c || c->engineMode != 1) return setCodecByIndex(index);
    Note("use default codec, ZELA is not suitable in music application");
    return profileChoice();
  }
  if (index == findCodecIndex("HEAAC") || index == findCodecIndex("HEAAC_2ch")) {
    if (c) c->codecOverride = true;
    Note("enforced setCodec, HEAAC is selected");
    writeInt("che.audio.codec.bitrate", index == findCodecIndex("HEAAC") ? 44000 : 64000);
    return setCodecByIndex(index);
  }
  if (index == findCodecIndex("OPUS") || index == findCodecIndex("OPUSSWB") ||
      index == findCodecIndex("OPUSFB")) {
    if (c) c->codecOverride = true;
    Note("enforced setCodec, OPUS is selected");
    if (index == findCodecIndex("OPUSFB")) applyOpusProfile(c ? c->audioProfileConfig : -1);
    return setCodecByIndex(index);
  }
  if (c && c->codecSpecified) {
    c->codecOverride = true;
    Note("enforced setCodec, set by specifyCodec");
    return setCodecByIndex(index);
  }
  return profileChoice();
}

int AudioEngineWrapper::profileChoice() {
  const int config = collection_ ? collection_->audioProfileConfig : -1;
  switch (config) {
    case -1:
    case 0:
      return setCodecByIndex(defaultCodecIndex());
    case 2:
    case 3:
    case 4:
    case 5:
      applyOpusProfile(config);
      return setCodecByIndex(findCodecIndex("OPUSFB"));
    case 6:
      writeInt("che.audio.codec.bitrate", 64000);
      return setCodecByIndex(findCodecIndex("G722"));
    default:  // 1 and anything unknown
      return setCodecByIndex(findCodecIndex("ZIRA"));
  }
}

int AudioEngineWrapper::defaultCodecIndex() {
  switch (collection_ ? collection_->applicationMode : 0) {
    case 2:
      return findCodecIndex("SILKWB");
    case 4:
    case 6:
      writeInt("che.audio.codec.opus_channel", 1);
      return findCodecIndex("OPUSFB");
    default:
      return findCodecIndex("ZIRA");
  }
}

int AudioEngineWrapper::specifyCodec(const char* name) {
  if (name && *name) {
    if (collection_) collection_->codecSpecified = true;
    Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1,
               "SetCodec is specified to be %s", name);
    return setCodecByName(name, false);
  }
  if (collection_) {
    collection_->codecSpecified = false;
    collection_->codecOverride = false;
  }
  Note("SetCodec is not specified any more");
  return setCodecByName("ZIRA", false);
}

void AudioEngineWrapper::bandwidthSwitch() {
  if (!isSet("che.extSmoothMode")) return;
  const int network = localNetworkType();
  const int target = videoSendTargetKbps();
  bool judge = true;
  if (network == 3) {
    judge = false;
    if (network != last_network_type_) {
      setCodecByName("ZELA", false);
      setMultiFrameInterleave(8, 0);
      codec_switch_ms_ = nowMs();
    }
  }
  if (judge) {
    if (codec_switch_ms_ == -1) {
      if (target != -1 && target <= 79) {
        setCodecByName("ZELA", false);
        const int frames = frames_per_packet_;
        const int interleave = interleave_;
        setMultiFrameInterleave(8, 0);
        frames_per_packet_ = frames;
        interleave_ = interleave;
        codec_switch_ms_ = nowMs();
      }
    } else if (target >= 101 && nowMs() - codec_switch_ms_ > kSwitchHoldMs) {
      codec_switch_ms_ = -1;
      setCodecByName("ZIRA", false);
      if (base_) base_->SetMultiFrameInterleave(frames_per_packet_, interleave_);
    }
  }
  last_network_type_ = network;
}

int AudioEngineWrapper::switchServerMode(bool mosaic) {
  Trace::Add(TavroRTC::kTraceStateInfo, TavroRTC::kTraceChatEngine, -1, "%s : mosaic=%d",
             "switchServerMode", mosaic ? 1 : 0);
  writeBool("che.audio.use_raw_stream", !mosaic);
  writeBool("che.audio.external_device", mosaic);
  if (!isCalling()) return 0;
  stopCall();
  base_->Terminate();
  base_->Init(isSet("che.audio.use.dualmic"));
  if (mosaic) {
    int rate = 0;
    const char* name = !readInt("che.audio.audioSampleRate", &rate) ? "ZELA"
                       : rate == 48000                              ? "AACLC"
                       : rate == 32000                              ? "HWAAC"
                                                                    : "ZELA";
    codec_index_ = findCodecIndex(name);
  }
  startCall();
  return 0;
}

void AudioEngineWrapper::notifyWebPeerJoined(bool joined) {
  if (!joined) return;
  if (!isSet("che.enable.unified.comm") && !isSet("che.audio.live_for_comm") &&
      !isSet("che.video.web_h264_interop_enable"))
    return;
  setCodecByName("OPUSFB", false);
  setDtxMode(0);
  setMultiFrameInterleave(1, 0);
}

void AudioEngineWrapper::notifyPeerCount(int count) {
  if (!isSet("che.enable.unified.comm") && !isSet("che.audio.live_for_comm") &&
      !isSet("che.video.web_h264_interop_enable"))
    return;
  if (count > 10) setVoiceOverMode(true);
  if (count <= 3) setVoiceOverMode(false);
}

void AudioEngineWrapper::setStereo(bool stereo) {
  stereo_ = stereo;
  if (collection_) collection_->stereoMusic = stereo;
  if (stereo && isSet("che.audio.music.codec")) writeInt("che.audio.dtx.mode", 0);
}

}  // namespace media
}  // namespace tavro
