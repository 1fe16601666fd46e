#include "recap.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "packet_pool.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

// ---------------------------------------------------------------- scaler

RecapTimeScaler::RecapTimeScaler() { Configure(120 * rate_hz_ / 8000, 1, 0.8f); }

int RecapTimeScaler::Configure(int n, int adaptive, float speed) {
  const float distance = std::fabs(speed - 1.0f);
  if (distance < 1e-3f) return -1;  // no compression to do
  n = std::min(std::max(n, 1), kMaxOverlapBasis);
  const int l = n + (n >> 1);
  const float c = static_cast<float>(n >> 1) / distance;
  int hop_in = static_cast<int>(c + 0.5f);
  int hop_out = static_cast<int>(c * speed + 0.5f);
  hop_in -= hop_in % channels_;
  hop_out -= hop_out % channels_;
  if (hop_out > kMaxOutputFrame || l + hop_out > kOverlapSize || l + hop_out > kInputSize ||
      hop_in <= 0) {
    return -1;
  }
  n_ = n;
  l_ = l;
  hop_in_ = hop_in;
  hop_out_ = hop_out;
  need_ = l + hop_out;
  adaptive_ = adaptive;
  return 0;
}

bool RecapTimeScaler::Process(const int16_t* input, int input_length, int16_t* output,
                              int* produced) {
  *produced = 0;
  if (input && input_length > 0) {
    const int take = std::min(input_length, InputRoom());  // never past the buffer
    memcpy(input_ + pending_, input, take * sizeof(int16_t));
    pending_ += take;
  }
  if (pending_ < need_) return false;
  if (processed_ == 0) {
    memcpy(output, input_, hop_out_ * sizeof(int16_t));
    memcpy(overlap_, input_ + hop_out_, l_ * sizeof(int16_t));
  } else {
    const int j = FindBestOverlap();
    CrossFade(input_, overlap_, j);
    memcpy(output, overlap_, hop_out_ * sizeof(int16_t));
    memmove(overlap_, overlap_ + hop_out_, (need_ - hop_out_) * sizeof(int16_t));
  }
  const bool later_frame = processed_ > 0;
  pending_ -= hop_in_;
  memmove(input_, input_ + hop_in_, pending_ * sizeof(int16_t));
  ++processed_;
  *produced = hop_out_;
  if (later_frame && adaptive_) {
    int64_t magnitude = 0;
    for (int i = 0; i < pending_; ++i) magnitude += std::abs(static_cast<int>(input_[i]));
    Configure(n_, adaptive_, magnitude > 200LL * pending_ ? 0.8f : 0.4f);
  }
  return pending_ >= need_;
}

int RecapTimeScaler::FindBestOverlap() {
  const int h = l_ - n_;
  if (h + 1 >= l_ - 2) return 0;
  const int end = h + ((l_ - 4 - h) & ~1) + 3;
  float best = -1000000.0f;
  int best_j = 0;
  // With interleaved channels the seam length is a whole number of frames,
  // so no channel's samples land in another's place.
  int first = h + 1;
  int step = 2;
  if (channels_ > 1) {
    first = (h + channels_) / channels_ * channels_;
    if ((l_ % channels_) != 0) first = end;  // cannot align: no search
    step = channels_;
  }
  for (int j = first; j < end; j += step) {
    float sum = 0.0f;
    for (int k = 0; k < j; ++k) {
      sum += static_cast<float>(input_[k] * overlap_[l_ - j + k]);
    }
    correlation_[j] = sum;
    if (sum > best) {
      best = sum;
      best_j = j;
    }
  }
  return best_j;
}

void RecapTimeScaler::CrossFade(const int16_t* input, int16_t* overlap, int overlap_length) {
  const int j = overlap_length;
  const uint16_t w =
      j >= 2 ? static_cast<uint16_t>(static_cast<int>(65536.0f * (1.0f / (j - 1)))) : 0;
  for (int k = 0; k < j; ++k) {
    const int64_t mix = static_cast<int64_t>(overlap[l_ - j + k]) * (j - 1 - k) +
                        static_cast<int64_t>(input[k]) * k;
    overlap[l_ - j + k] = static_cast<int16_t>((mix * w) >> 16);
  }
  for (int t = 0; t < need_ - l_; ++t) overlap[l_ + t] = input[j + t];
}

// ---------------------------------------------------------------- marker

const int16_t* Recap::Marker() {
  static const std::vector<int16_t> table = [] {
    // A short two-partial chime, 10 ms attack and exponential decay.
    std::vector<int16_t> t(kMarkerLength);
    static const int16_t kStart[8] = {2, -2, 1, -5, 7, -3, 13, -7};
    const double kPi = 3.14159265358979323846;
    for (int i = 0; i < kMarkerLength; ++i) {
      if (i < 8) {
        t[i] = kStart[i];
        continue;
      }
      const double s = i / 32000.0;
      const double attack = std::min(1.0, i / 320.0);
      const double envelope = attack * attack * std::exp(-s / 0.06) *
                              std::min(1.0, (kMarkerLength - i) / 320.0);
      const double v = 0.62 * std::sin(2 * kPi * 1000 * s) + 0.38 * std::sin(2 * kPi * 1500 * s);
      t[i] = static_cast<int16_t>(std::lround(19500.0 * envelope * v));
    }
    return t;
  }();
  return table.data();
}

// ---------------------------------------------------------------- recap

Recap::Recap(int rate_hz, int buffer_capacity, int window_seconds,
             const DecoderDatabase* jitter_decoder_database)
    : rate_hz_(rate_hz),
      buffer_capacity_(buffer_capacity),
      window_seconds_(window_seconds),
      decoder_database_(new DecoderDatabase),
      packet_buffer_(new PacketBuffer(static_cast<size_t>(std::max(buffer_capacity, 1)))),
      time_scaler_(new RecapTimeScaler),
      recap_frame_samples_(rate_hz / 1000 * 20),
      lock_(CriticalSectionWrapper::CreateCriticalSection()),
      decoded_(kDecodeBufferSize),
      pending_(2 * kDecodeBufferSize + RecapTimeScaler::kInputSize),
      frame_timestamps_(static_cast<size_t>(std::max(window_seconds, 1)) * 100 + 16, 0),
      frame_slots_(std::max(window_seconds * 50, 1)) {
  SetRateAndChannels(rate_hz, 1);
  if (recap_frame_samples_ <= 0) recap_frame_samples_ = 1;
  if (jitter_decoder_database) {
    for (int pt = 0; pt <= 127; ++pt) {
      const DecoderEntry* entry = jitter_decoder_database->FindEntry(static_cast<uint8_t>(pt));
      if (entry) decoder_database_->RegisterPayload(static_cast<uint8_t>(pt), entry->kind);
    }
  }
}

Recap::~Recap() = default;

uint32_t Recap::WindowSamples() const {
  return static_cast<uint32_t>(rate_hz_) * static_cast<uint32_t>(window_seconds_);
}

bool Recap::InWindow(uint32_t timestamp) const {
  return timestamp - floor_timestamp_ <= WindowSamples();
}

void Recap::SetRateAndChannels(int rate_hz, int channels) {
  rate_hz_ = rate_hz;
  channels_ = channels;
  time_scaler_->set_rate(rate_hz);
  time_scaler_->set_channels(channels);
  time_scaler_->Configure(rate_hz / 8000 * 120, 1, 0.8f);
}

void Recap::SetFrameSamples(int samples) {
  if (samples < 80) return;
  recap_frame_samples_ = samples;
  const int64_t slots = static_cast<int64_t>(window_seconds_) * rate_hz_ / samples;
  frame_slots_ = static_cast<int32_t>(
      std::max<int64_t>(1, std::min<int64_t>(slots, window_seconds_ * 100)));
}

int Recap::RegisterRecapPayload(DejitterDecoder kind, uint8_t payload_type) {
  return decoder_database_->RegisterPayload(payload_type, kind);
}

int Recap::RemoveRecapPayload(uint8_t payload_type) {
  return decoder_database_->Remove(payload_type);
}

int Recap::InsertPacket(const RTPHeader& header, const uint8_t* payload, int length,
                        uint32_t receive_timestamp, int delay1, int delay2) {
  (void)receive_timestamp, (void)delay1, (void)delay2;
  CriticalSectionScoped cs(lock_.get());
  const uint8_t pt = header.payloadType;
  if (decoder_database_->IsDtmfPayload(pt) || decoder_database_->IsComfortNoise(pt)) return 0;
  if (!payload || length <= 0) return 0;
  const uint32_t t = header.timestamp;
  // Timestamps compare with wrap-around: a stream starting near 0 or
  // passing 2^32 keeps its window.
  if (!have_newest_ || PacketBuffer::IsNewerTimestamp(t, newest_timestamp_)) {
    have_newest_ = true;
    newest_timestamp_ = t;
    floor_timestamp_ = t - WindowSamples();
    packet_buffer_->DiscardOldPackets(floor_timestamp_);
  }
  if (!InWindow(t)) return 0;

  uint8_t kept_pt = pt;
  const uint8_t* data = payload;
  int data_length = length;
  int prefix = 0;
  if (decoder_database_->IsRedPayload(pt)) {
    if (length < 5) return 0;
    const int offset = (((payload[2] << 8) & 0x3FF) | payload[3]) + 5;
    if (offset >= length) return 0;  // no primary data inside the payload
    kept_pt = payload[0] & 0x7F;
    data += offset;
    data_length -= offset;
  } else if (pt == PacketBuffer::kTwoPartPayloadType) {
    prefix = 2;
  }
  Packet* packet = new (std::nothrow) Packet;
  uint8_t* bytes = new (std::nothrow) uint8_t[data_length + prefix];
  if (!packet || !bytes) {
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "InsertPacket: Payload pointer is NULL.");
    delete packet;
    delete[] bytes;
    return 0;
  }
  if (prefix) {
    bytes[0] = static_cast<uint8_t>(length);
    bytes[1] = (payload[0] & 0x80) ? bytes[0] : 0;
  }
  memcpy(bytes + prefix, data, data_length);
  packet->header.payloadType = kept_pt;
  packet->header.sequenceNumber = header.sequenceNumber;
  packet->header.timestamp = t;
  packet->header.ssrc = header.ssrc;
  packet->payload.reset(bytes);
  packet->payload_length = data_length + prefix;
  packet_buffer_->InsertPacket(packet);
  frame_timestamps_[(t / static_cast<uint32_t>(recap_frame_samples_)) %
                    static_cast<uint32_t>(frame_slots_)] = t;
  return 0;
}

int Recap::StartPlaying() {
  if (packet_buffer_->Empty()) return 0;
  Stop();
  playing_ = 1;
  packet_buffer_->ResetPeekCursor();
  return 0;
}

void Recap::Stop() {
  playing_ = 0;
  pending_samples_ = 0;
  newest_timestamp_ = 0;
  floor_timestamp_ = 0;
  have_newest_ = false;
  marker_position_ = 0;
  time_scaler_->Reset();  // a later replay starts from clean input
}

int Recap::StopPlaying(bool flush) {
  Stop();
  if (flush) packet_buffer_->Flush();
  return 0;
}

int Recap::GetPlayedFlags(uint8_t* flags) const {
  for (int i = 0; i < frame_slots_; ++i) {
    flags[i] = InWindow(frame_timestamps_[i]) ? 1 : 0;
  }
  return frame_slots_;
}

bool Recap::AppendPending(const int16_t* samples, int count) {
  const int room = static_cast<int>(pending_.size()) - pending_samples_;
  const int take = std::min(count, room);
  memcpy(pending_.data() + pending_samples_, samples, take * sizeof(int16_t));
  pending_samples_ += take;
  return take == count;
}

bool Recap::FeedScaler(const int16_t* samples, int count) {
  // In pieces that fit the scaler's input, so a long frame is never cut.
  int offset = 0;
  bool ok = true;
  while (offset < count) {
    const int piece = std::min(count - offset, time_scaler_->InputRoom());
    if (piece <= 0) return false;
    int produced = 0;
    bool more = time_scaler_->Process(samples + offset, piece, scaled_, &produced);
    ok = AppendPending(scaled_, produced) && ok;
    while (more) {
      more = time_scaler_->Process(nullptr, 0, scaled_, &produced);
      ok = AppendPending(scaled_, produced) && ok;
    }
    offset += piece;
  }
  return ok;
}

int Recap::GetAudio(int16_t* output, int* samples_per_channel, int* channels) {
  CriticalSectionScoped cs(lock_.get());
  if (!playing_) return 0;
  uint32_t oldest = 0;
  packet_buffer_->NextTimestamp(&oldest);
  if (!PacketBuffer::IsNewerTimestamp(playout_limit_, oldest)) {
    Stop();
    return 0;
  }
  const int need = channels_ * (rate_hz_ / 1000) * 10;
  while (pending_samples_ < need) {
    Packet* packet = packet_buffer_->GetNextPacketWoDelete(recap_frame_samples_);
    if (!packet) {
      Stop();
      return 0;
    }
    const int decoded = Decode(packet, decoded_.data());
    PacketPool::Release(packet);
    if (decoded < 0) {
      Stop();
      return -1;
    }
    FeedScaler(decoded_.data(), decoded);
  }
  memcpy(output, pending_.data(), need * sizeof(int16_t));
  *samples_per_channel = rate_hz_ / 1000 * 10;
  *channels = channels_;
  pending_samples_ -= need;
  memmove(pending_.data(), pending_.data() + need, pending_samples_ * sizeof(int16_t));

  // Above 32 kHz the marker still advances one entry per sample.
  const int step = std::max(1, 32000 / rate_hz_);
  const int16_t* marker = Marker();
  for (int i = 0; i < need && marker_position_ < kMarkerLength; ++i) {
    const int sum = output[i] + marker[marker_position_];
    output[i] = static_cast<int16_t>(std::min(32767, std::max(-32768, sum)));
    marker_position_ += step;
  }
  return 0;
}

int Recap::Decode(const Packet* packet, int16_t* output) {
  if (!packet || !packet->payload) return -1;
  const uint8_t pt = packet->header.payloadType;
  AudioDecoder* decoder = decoder_database_->GetDecoder(pt);
  if (!decoder) {
    TAVRO_TRACE_DROPS("unknown payload types", kTraceError, kTraceAudioCoding, -1,
                      "GetDecoder failed: payload_type=%d", pt);
    return -1;
  }
  bool new_decoder = false;
  decoder_database_->SetActiveDecoder(pt, &new_decoder);
  if (new_decoder) {
    const DecoderEntry* decoder_info = decoder_database_->FindEntry(pt);
    assert(decoder_info);
    if (decoder_info && (decoder_info->sample_rate_hz != rate_hz_ ||
                         static_cast<int>(decoder->channels()) != channels_)) {
      SetRateAndChannels(decoder_info->sample_rate_hz, static_cast<int>(decoder->channels()));
    }
  }
  AudioDecoder::SpeechType speech_type = AudioDecoder::kSpeechFrame;
  const int length =
      decoder->Decode(packet->payload.get(), packet->payload_length, output, &speech_type);
  if (length < 0) {
    TAVRO_TRACE_DROPS("failed decodes", kTraceError, kTraceAudioCoding, -1,
                      "Decode failed: decode_length=%d, packet->payload_length=%d", length,
                      packet->payload_length);
  }
  return length;
}

}  // namespace TavroRTC
