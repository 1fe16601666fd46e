#include "base/protocol/stats_packets.h"

namespace tavro {
namespace protocol {

void recording_stats::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << duration << rxBytes << rxKBitRate << rxAudioKBitRate << rxVideoKBitRate << lastmileDelay << userCount << cpuAppUsage << cpuTotalUsage;
}

void recording_stats::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> duration >> rxBytes >> rxKBitRate >> rxAudioKBitRate >> rxVideoKBitRate >> lastmileDelay >> userCount >> cpuAppUsage >> cpuTotalUsage;
}

void remote_video_stats::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << delay << width << height << receivedBitrate << decoderOutputFramRate << rxStreamType;
}

void remote_video_stats::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> delay >> width >> height >> receivedBitrate >> decoderOutputFramRate >> rxStreamType;
}

void remote_audio_stats::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << quality << networkTransportDelay << jitterBufferDelay << audioLossRate;
}

void remote_audio_stats::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> quality >> networkTransportDelay >> jitterBufferDelay >> audioLossRate;
}

void audio_volume_indication::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uids << volumes;
}

void audio_volume_indication::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  // The reader appends; a reused record must not keep old elements.
  uids.clear();
  volumes.clear();
  u >> uids >> volumes;
}

void lastmile_quality::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << quality;
}

void lastmile_quality::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> quality;
}

void network_quality::marshall(base::packer& p) const {
  base::packet::marshall(p);
  p << uid << txQuality << rxQuality;
}

void network_quality::unmarshall(base::unpacker& u) {
  base::packet::unmarshall(u);
  u >> uid >> txQuality >> rxQuality;
}

}  // namespace protocol
}  // namespace tavro
