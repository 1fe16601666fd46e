#include "decoder_database.h"

namespace TavroRTC {

DecoderDatabase::DecoderDatabase() : active_decoder_(-1), active_cng_decoder_(-1) {}

DecoderDatabase::~DecoderDatabase() = default;  // owned decoders go with their entries

bool DecoderDatabase::IsEmpty() const { return decoders_.empty(); }

int DecoderDatabase::EntryCount() const { return static_cast<int>(decoders_.size()); }

void DecoderDatabase::Clear() {
  decoders_.clear();
  active_decoder_ = -1;
  active_cng_decoder_ = -1;
}

int DecoderDatabase::RegisterPayload(uint8_t rtp_payload_type, DejitterDecoder kind) {
  if (rtp_payload_type > 0x7F) return kInvalidRtpPayloadType;
  if (!CodecSupported(kind)) return kCodecNotSupported;
  const auto ret =
      decoders_.emplace(std::piecewise_construct, std::forward_as_tuple(rtp_payload_type),
                        std::forward_as_tuple(kind, CodecSampleRateHz(kind), nullptr, false));
  return ret.second ? kOK : kDecoderExists;
}

int DecoderDatabase::InsertExternal(uint8_t rtp_payload_type, DejitterDecoder kind, int fs_hz,
                                    AudioDecoder* decoder) {
  if (rtp_payload_type > 0x7F) return kInvalidRtpPayloadType;
  if (!CodecSupported(kind)) return kCodecNotSupported;
  if (fs_hz != 8000 && fs_hz != 16000 && fs_hz != 32000 && fs_hz != 48000) {
    return kInvalidSampleRate;
  }
  if (!decoder) return kInvalidPointer;
  decoder->Init();
  const auto ret =
      decoders_.emplace(std::piecewise_construct, std::forward_as_tuple(rtp_payload_type),
                        std::forward_as_tuple(kind, fs_hz, decoder, true));
  return ret.second ? kOK : kDecoderExists;
}

int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
  if (decoders_.erase(rtp_payload_type) == 0) return kDecoderNotFound;
  if (active_decoder_ == rtp_payload_type) active_decoder_ = -1;
  if (active_cng_decoder_ == rtp_payload_type) active_cng_decoder_ = -1;
  return kOK;
}

const DecoderEntry* DecoderDatabase::FindEntry(uint8_t rtp_payload_type) const {
  const auto it = decoders_.find(rtp_payload_type);
  return it == decoders_.end() ? nullptr : &it->second;
}

uint8_t DecoderDatabase::PayloadTypeForKind(DejitterDecoder kind) const {
  for (const auto& entry : decoders_) {
    if (entry.second.kind == kind) return entry.first;
  }
  return kRtpPayloadTypeError;
}

AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) {
  if (IsDtmfPayload(rtp_payload_type) || IsRedPayload(rtp_payload_type)) return nullptr;
  const auto it = decoders_.find(rtp_payload_type);
  if (it == decoders_.end()) return nullptr;
  DecoderEntry& entry = it->second;
  if (!entry.decoder) {
    // A kind with no built-in decoder (external without one) stays null.
    entry.owned = CreateAudioDecoder(entry.kind);
    entry.decoder = entry.owned.get();
    if (entry.decoder) entry.decoder->Init();
  }
  return entry.decoder;
}

bool DecoderDatabase::HasKind(uint8_t rtp_payload_type, DejitterDecoder kind) const {
  const auto it = decoders_.find(rtp_payload_type);
  return it != decoders_.end() && it->second.kind == kind;
}

bool DecoderDatabase::IsComfortNoise(uint8_t rtp_payload_type) const {
  return HasKind(rtp_payload_type, kDecoderCNGnb) || HasKind(rtp_payload_type, kDecoderCNGwb) ||
         HasKind(rtp_payload_type, kDecoderCNGswb32kHz) ||
         HasKind(rtp_payload_type, kDecoderCNGswb48kHz);
}

bool DecoderDatabase::IsZelaPayload(uint8_t rtp_payload_type) const {
  return HasKind(rtp_payload_type, kDecoderZela) || HasKind(rtp_payload_type, kDecoderZira);
}

bool DecoderDatabase::IsDtmfPayload(uint8_t rtp_payload_type) const {
  return HasKind(rtp_payload_type, kDecoderTelephoneEvent);
}

bool DecoderDatabase::IsRedPayload(uint8_t rtp_payload_type) const {
  return HasKind(rtp_payload_type, kDecoderRed);
}

void DecoderDatabase::DropDecoder(DecoderEntry* entry) {
  if (entry->is_external) return;
  entry->owned.reset();
  entry->decoder = nullptr;
}

int DecoderDatabase::SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder) {
  if (decoders_.find(rtp_payload_type) == decoders_.end()) return kDecoderNotFound;
  *new_decoder = false;
  if (active_decoder_ >= 0 && active_decoder_ == rtp_payload_type) return kOK;
  if (active_decoder_ >= 0) {
    const auto old = decoders_.find(static_cast<uint8_t>(active_decoder_));
    if (old != decoders_.end()) DropDecoder(&old->second);
  }
  *new_decoder = true;
  active_decoder_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::CurrentDecoder() {
  if (active_decoder_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_decoder_));
}

int DecoderDatabase::SetActiveCngDecoder(uint8_t rtp_payload_type) {
  if (decoders_.find(rtp_payload_type) == decoders_.end()) return kDecoderNotFound;
  if (active_cng_decoder_ >= 0 && active_cng_decoder_ == rtp_payload_type) return kOK;
  if (active_cng_decoder_ >= 0) {
    const auto old = decoders_.find(static_cast<uint8_t>(active_cng_decoder_));
    if (old != decoders_.end()) DropDecoder(&old->second);
  }
  active_cng_decoder_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::CurrentCngDecoder() {
  if (active_cng_decoder_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_cng_decoder_));
}

int DecoderDatabase::CheckPayloadTypes(const PacketList& packet_list) const {
  for (const Packet* packet : packet_list) {
    if (!packet || decoders_.find(packet->header.payloadType) == decoders_.end()) {
      return kDecoderNotFound;
    }
  }
  return kOK;
}

}  // namespace TavroRTC
