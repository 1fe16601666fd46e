// The audio side's statistics sink: per-user receive records, speaker
// volumes, the active speaker and the local send figures.
#ifndef TAVRO_MEDIA_ENGINE_IJITTER_STATISTICS_H
#define TAVRO_MEDIA_ENGINE_IJITTER_STATISTICS_H

#include <stdint.h>

namespace tavro {
namespace media {

class IJitterStatistics {
 public:
  struct JitterStatistics {
    uint16_t networkDelay;
    uint16_t lossRate;
    int32_t jitterBufferDelay;
    int32_t reportValue;
    int32_t reportBase;  // -1: none
    int32_t reportCurrent;
    int16_t jitterCounter1;
    int16_t reportAge;  // ms
    int16_t jitterCounter2;
    int16_t jitterCounter3;
    int16_t jitterCounter4;
    int16_t jitterCounter5;
    uint16_t jitterCounter6;
    uint16_t reportDataA;
    int16_t reportDataB;
    int32_t numChannels;
    int32_t receivedSampleRate;
    int32_t receivedBitrate;  // kbps
    int32_t frozenTime;  // ms since the previous record of the user
  };

  struct SpeakerInfo {
    uint32_t uid;
    int32_t volume;
  };

  struct LocalStats {
    int32_t numChannels;
    int32_t sentSampleRate;
    int32_t sentBitrate;  // kbps
  };

  virtual ~IJitterStatistics() {}
  virtual int GetJitterStatistics(int uid, JitterStatistics* stats) = 0;
  virtual int GetRecapStatistics(unsigned char* data, int length) = 0;
  virtual int GetJitterStatisticsByPkt(int uid, long* values, unsigned short* counts) = 0;
  virtual int GetSpeakersReport(SpeakerInfo* speakers, int count, int totalVolume) = 0;
  virtual int GetActiveSpeakerUid(unsigned int uid) = 0;
  virtual int GetLocalStats(LocalStats* stats) = 0;
};

}  // namespace media
}  // namespace tavro

#endif  // TAVRO_MEDIA_ENGINE_IJITTER_STATISTICS_H
