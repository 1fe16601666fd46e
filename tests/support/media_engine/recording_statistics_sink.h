// Records what the output mixer and the send side report to their
// statistics sink: speaker reports (with the step they came on, as counted
// by the test), recap masks, active speakers and the local send statistics.
#pragma once

#include <vector>

#include "chat_engine/audio_engine/che_interfaces.h"

namespace tavro {
namespace me_test {

class RecordingStatisticsSink : public TavroRTC::JitterStatisticsCallBack {
 public:
  int OnJitterStatistics(int uid, const TavroRTC::JitterStatisticsReport& report) override {
    jitter_reports.push_back({step, uid, report});
    return 0;
  }
  int OnJitterStatisticsByPkt(int, long*, unsigned short*) override { return 0; }
  int OnRecapStatistics(unsigned char* data, int length) override {
    recap_reports.push_back({step, std::vector<unsigned char>(data, data + length)});
    return 0;
  }
  int OnSpeakersReport(const TavroRTC::SpeakerVolume* speakers, int count, int total) override {
    speaker_reports.push_back(step);
    last_speakers.assign(speakers, speakers + count);
    last_total = total;
    return 0;
  }
  int OnActiveSpeaker(unsigned int uid) override {
    active_speakers.push_back({step, uid});
    return 0;
  }
  int OnLocalStats(const TavroRTC::LocalAudioSendStats& stats) override {
    local_stats.push_back(stats);
    return 0;
  }
  std::vector<TavroRTC::LocalAudioSendStats> local_stats;

  struct Active {
    int step;
    unsigned int uid;
  };
  struct Jitter {
    int step;
    int uid;
    TavroRTC::JitterStatisticsReport report;
  };
  std::vector<Jitter> jitter_reports;
  struct Recap {
    int step;
    std::vector<unsigned char> mask;
  };
  std::vector<Recap> recap_reports;
  int step = 0;  // set by the test before each pull
  std::vector<int> speaker_reports;
  std::vector<TavroRTC::SpeakerVolume> last_speakers;
  int last_total = 0;
  std::vector<Active> active_speakers;
};

}  // namespace me_test
}  // namespace tavro
