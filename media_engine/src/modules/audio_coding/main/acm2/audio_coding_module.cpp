#include "audio_coding_module.h"

#include "acm_codec_database.h"
#include "audio_decoder.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

uint8_t AudioCodingModule::NumberOfCodecs() { return acm2::ACMCodecDB::kNumCodecs; }

int AudioCodingModule::Codec(int list_id, CodecInst* codec) {
  return acm2::ACMCodecDB::EntryAt(list_id, codec);
}

int AudioCodingModule::Codec(const char* payload_name, CodecInst* codec, int sampling_freq_hz,
                             int channels, int rate) {
  if (!codec) return -1;
  const int id = acm2::ACMCodecDB::FindCodec(payload_name, sampling_freq_hz, channels, rate);
  if (id < 0) {
    codec->plname[0] = '\0';
    codec->payload_type = -1;
    codec->plfreq = 0;
    codec->pacsize = 0;
    codec->rate = 0;
    return -1;
  }
  acm2::ACMCodecDB::EntryAt(id, codec);
  codec->channels = channels;  // "opus" is listed mono but matches stereo too
  return 0;
}

int AudioCodingModule::Codec(const char* payload_name, int sampling_freq_hz, int channels,
                             int rate) {
  return acm2::ACMCodecDB::FindCodec(payload_name, sampling_freq_hz, channels, rate);
}

bool AudioCodingModule::IsCodecDecodable(const CodecInst& codec) {
  int mirror_id = -1;
  const int index = acm2::ACMCodecDB::FindReceiveCodec(codec, &mirror_id);
  if (index < 0 || index >= acm2::ACMCodecDB::kNumCodecs) return false;
  return DecoderAvailable(static_cast<DejitterDecoder>(acm2::ACMCodecDB::DecoderKinds()[index]));
}

bool AudioCodingModule::IsCodecValid(const CodecInst& codec) {
  int mirror_id = -1;
  if (acm2::ACMCodecDB::Validate(codec, &mirror_id) < 0) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "Invalid codec setting");
    return false;
  }
  return true;
}

}  // namespace TavroRTC
