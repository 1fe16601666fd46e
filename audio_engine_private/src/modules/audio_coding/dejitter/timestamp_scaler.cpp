#include "timestamp_scaler.h"

#include "decoder_database.h"

namespace TavroRTC {

void TimestampScaler::ToInternal(Packet* packet) {
  if (!packet) return;
  packet->header.timestamp = ToInternal(packet->header.timestamp, packet->header.payloadType);
}

void TimestampScaler::ToInternal(PacketList* packet_list) {
  if (!packet_list) return;
  for (Packet* packet : *packet_list) ToInternal(packet);
}

namespace {

// The ratio a kind sets; false for the kinds that follow the speech codec's
// clock, which keep the current one.
bool RatioOfKind(DejitterDecoder kind, int* numerator, int* denominator) {
  switch (kind) {
    case kDecoderG722:
    case kDecoderG722_2ch:
      *numerator = 2;
      *denominator = 1;
      return true;
    case kDecoderTelephoneEvent:
    case kDecoderCNGnb:
    case kDecoderCNGwb:
    case kDecoderCNGswb32kHz:
      return false;
    default:
      *numerator = 1;
      *denominator = 1;
      return true;
  }
}

}  // namespace

uint32_t TimestampScaler::ToInternal(uint32_t external_timestamp, uint8_t rtp_payload_type) {
  const DecoderEntry* info = decoder_database_.FindEntry(rtp_payload_type);
  if (!info) return external_timestamp;
  RatioOfKind(info->kind, &numerator_, &denominator_);
  if (numerator_ == 1 && denominator_ == 1) return external_timestamp;
  if (!first_packet_received_) {
    external_ref_ = external_timestamp;
    internal_ref_ = external_timestamp;
    first_packet_received_ = true;
  }
  internal_ref_ = Scaled(external_timestamp, numerator_, denominator_);
  external_ref_ = external_timestamp;
  return internal_ref_;
}

uint32_t TimestampScaler::Peek(uint32_t external_timestamp, uint8_t rtp_payload_type) const {
  const DecoderEntry* info = decoder_database_.FindEntry(rtp_payload_type);
  if (!info) return external_timestamp;
  int numerator = numerator_, denominator = denominator_;
  RatioOfKind(info->kind, &numerator, &denominator);
  if (!first_packet_received_ || (numerator == 1 && denominator == 1)) return external_timestamp;
  return Scaled(external_timestamp, numerator, denominator);
}

uint32_t TimestampScaler::Scaled(uint32_t external_timestamp, int numerator, int denominator) const {
  const int32_t difference = static_cast<int32_t>(external_timestamp - external_ref_);
  return internal_ref_ + static_cast<uint32_t>(static_cast<int32_t>(
                             static_cast<int64_t>(difference) * numerator / denominator));
}

uint32_t TimestampScaler::ToExternal(uint32_t internal_timestamp) const {
  if (!first_packet_received_ || (numerator_ == 1 && denominator_ == 1)) {
    return internal_timestamp;
  }
  const int32_t internal_diff = static_cast<int32_t>(internal_timestamp - internal_ref_);
  return external_ref_ + static_cast<uint32_t>(static_cast<int32_t>(
                             static_cast<int64_t>(internal_diff) * denominator_ / numerator_));
}

}  // namespace TavroRTC
