#include "rtc_sdk_private/src/call_engine/audio_packet_assembler.h"

#include "rtc_sdk/src/base/log.h"

namespace tavro {
namespace rtc {

namespace {
bool keepsStream(int codec) { return codec == 13 || codec == 98 || codec == 99; }
}  // namespace

AudioPacketAssembler::AudioPacketAssembler(const base::IRtcClock& clock) : clock_(clock), frames_(65536) {
  audioStreamId_ = static_cast<uint16_t>(clock_.steadyMs());
  if (audioStreamId_ == 0) audioStreamId_ = 1;
}

bool AudioPacketAssembler::applyMultiFrameAndInterleave(uint8_t frames, uint8_t interleave) {
  if (frames == 0 || interleave >= frames) return false;
  framesPerPacket_ = frames;
  interleave_ = interleave;
  return true;
}

void AudioPacketAssembler::getMultiFrameAndInterleave(unsigned char& frames, unsigned char& interleave) {
  frames = framesPerPacket_;
  interleave = interleave_;
}

void AudioPacketAssembler::feedAudioFrame(std::shared_ptr<SAudioFrame> frame) {
  if (!frame) return;
  if (codec_ == -1) {
    codec_ = frame->codec;
  } else if (!keepsStream(codec_) && !keepsStream(frame->codec) && frame->codec != codec_) {
    audioStreamChanged();
    codec_ = frame->codec;
  }
  const uint16_t seq = frame->seq;
  pending_.push_back(seq);
  const bool flush = frame->frameFlag == 0;
  frames_.set_entry(seq, std::move(frame));
  if (flush) flush_ = true;
}

bool AudioPacketAssembler::getAudioSendingPacket(SAudioPacket& packet) { return getAudioSendingPacket(&packet); }

bool AudioPacketAssembler::getAudioSendingPacket(SAudioPacket* packet) {
  if (!packet || codec_ == -1) return false;
  if (pending_.size() < framesPerPacket_ && !flush_) return false;
  packet->frames.clear();
  packet->frameFlag = 0;
  packet->codec = static_cast<uint8_t>(codec_);
  int64_t budget = maxPacketBytes_ - packetOverhead_;
  unsigned n = 0;
  for (uint16_t seq : pending_) {
    if (n >= framesPerPacket_ && !flush_) break;
    std::shared_ptr<SAudioFrame>* cached = frames_.find(seq);
    if (!cached || !*cached) continue;
    SAudioFrame& f = **cached;
    if (f.frameFlag == 0 && f.sentTs != 0) continue;
    const int64_t need = static_cast<int64_t>(f.payload.size()) + frameOverhead_;
    if (budget < need) {
      if (n == 0)
        commons::log(commons::LOG_FILTER_WARN, "audio frame %u of %u bytes does not fit a packet", f.seq,
                     static_cast<unsigned>(f.payload.size()));
      break;
    }
    budget -= need;
    ++n;
    if (f.frameFlag != 0) packet->frameFlag = f.frameFlag;
    if (f.sentTs == 0) f.sentTs = clock_.steadyMs();
    packet->frames.push_back(*cached);
  }
  if (flush_) {
    pending_.clear();
    flush_ = false;
  } else {
    for (unsigned i = 0; i < static_cast<unsigned>(framesPerPacket_ - interleave_) && !pending_.empty(); ++i)
      pending_.pop_front();
  }
  packet->audioStreamId = audioStreamId_;
  packet->size = static_cast<uint16_t>(maxPacketBytes_ - budget);
  // An empty packet would go out as a packet of no frames: report nothing.
  return n > 0;
}

bool AudioPacketAssembler::getAudioResendPackets(std::set<uint16_t> seqs, std::list<SAudioPacket>& packets) {
  packets.clear();
  if (seqs.empty()) return false;
  if (!resendRepack_) return resendDirect(seqs, packets);
  const uint16_t last = *seqs.rbegin();
  std::shared_ptr<SAudioFrame>* lastFrame = frames_.find(last);
  std::shared_ptr<SAudioFrame>* next = frames_.find(static_cast<uint16_t>(last + 1));
  if (!lastFrame || !*lastFrame || !next || !*next) return false;
  if ((*next)->frameFlag == 0 && static_cast<uint32_t>((*next)->mediaTs - (*lastFrame)->mediaTs) > 6400) return false;
  for (uint16_t s : seqs) pending_.push_back(s);
  for (;;) {
    SAudioPacket packet;
    if (!getAudioSendingPacket(&packet)) break;
    packets.push_back(std::move(packet));
  }
  return !packets.empty();
}

bool AudioPacketAssembler::resendDirect(const std::set<uint16_t>& seqs, std::list<SAudioPacket>& packets) {
  SAudioPacket current;
  int64_t budget = maxPacketBytes_ - packetOverhead_;
  uint8_t previousFlag = 0;
  auto close = [&]() {
    current.codec = static_cast<uint8_t>(codec_);
    current.frameFlag = previousFlag;
    current.audioStreamId = audioStreamId_;
    current.size = static_cast<uint16_t>(maxPacketBytes_ - budget);
    packets.push_back(std::move(current));
    current = SAudioPacket();
    budget = maxPacketBytes_ - packetOverhead_;
  };
  for (uint16_t s : seqs) {
    std::shared_ptr<SAudioFrame>* cached = frames_.find(s);
    if (!cached || !*cached || (*cached)->frameFlag == 0) continue;
    SAudioFrame& f = **cached;
    const int64_t need = static_cast<int64_t>(f.payload.size()) + frameOverhead_;
    if (budget < need && !current.frames.empty()) close();
    if (budget < need) continue;
    budget -= need;
    if (f.sentTs == 0) f.sentTs = clock_.steadyMs();
    previousFlag = f.frameFlag;
    current.frames.push_back(*cached);
  }
  if (!current.frames.empty()) close();
  return !packets.empty();
}

void AudioPacketAssembler::sweep(uint64_t nowMs) {
  while (const auto* oldest = frames_.oldest()) {
    const std::shared_ptr<SAudioFrame>& f = oldest->second;
    if (f && f->sentTs + 10000 > nowMs) break;
    frames_.remove_oldest();
  }
}

void AudioPacketAssembler::clear() {
  frames_.clear();
  pending_.clear();
  codec_ = -1;
  flush_ = false;
}

void AudioPacketAssembler::audioStreamChanged() {
  audioStreamId_ = static_cast<uint16_t>(audioStreamId_ == 0xFFFF ? 1 : audioStreamId_ + 1);
  clear();
}

}  // namespace rtc
}  // namespace tavro
