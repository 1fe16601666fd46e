#include "decoder_database.h"

namespace TavroRTC {

DecoderDatabase::DecoderDatabase() : active_decoder_(-1), active_cng_decoder_(-1) {}

DecoderDatabase::~DecoderDatabase() = default;  // owned decoders go with their entries

bool DecoderDatabase::IsEmpty() const { return decoders_.empty(); }

int DecoderDatabase::EntryCount() const { return static_cast<int>(decoders_.size()); }

void DecoderDatabase::Clear() {
  decoders_.clear();
  for (DecoderEntry*& e : by_type_) e = nullptr;
  active_decoder_ = -1;
  active_cng_decoder_ = -1;
}

int DecoderDatabase::RegisterPayload(uint8_t rtp_payload_type, DejitterDecoder kind) {
  if (rtp_payload_type > 0x7F) return kInvalidRtpPayloadType;
  if (!CodecSupported(kind)) return kCodecNotSupported;
  const auto ret =
      decoders_.emplace(std::piecewise_construct, std::forward_as_tuple(rtp_payload_type),
                        std::forward_as_tuple(kind, CodecSampleRateHz(kind), nullptr, false));
  if (!ret.second) return kDecoderExists;
  by_type_[rtp_payload_type] = &ret.first->second;
  return kOK;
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
  if (!ret.second) return kDecoderExists;
  by_type_[rtp_payload_type] = &ret.first->second;
  return kOK;
}

int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
  if (decoders_.erase(rtp_payload_type) == 0) return kDecoderNotFound;
  by_type_[rtp_payload_type] = nullptr;
  if (active_decoder_ == rtp_payload_type) active_decoder_ = -1;
  if (active_cng_decoder_ == rtp_payload_type) active_cng_decoder_ = -1;
  return kOK;
}

const DecoderEntry* DecoderDatabase::FindEntry(uint8_t rtp_payload_type) const {
  return Entry(rtp_payload_type);
}

uint8_t DecoderDatabase::PayloadTypeForKind(DejitterDecoder kind) const {
  for (const auto& entry : decoders_) {
    if (entry.second.kind == kind) return entry.first;
  }
  return kRtpPayloadTypeError;
}

AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) {
  if (IsDtmfPayload(rtp_payload_type) || IsRedPayload(rtp_payload_type)) return nullptr;
  DecoderEntry* found = Entry(rtp_payload_type);
  if (!found) return nullptr;
  DecoderEntry& entry = *found;
  if (!entry.decoder) {
    // A kind with no built-in decoder (external without one) stays null.
    entry.owned = CreateAudioDecoder(entry.kind);
    entry.decoder = entry.owned.get();
    if (entry.decoder) entry.decoder->Init();
  }
  return entry.decoder;
}

bool DecoderDatabase::HasKind(uint8_t rtp_payload_type, DejitterDecoder kind) const {
  const DecoderEntry* entry = Entry(rtp_payload_type);
  return entry && entry->kind == kind;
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
  if (!Entry(rtp_payload_type)) return kDecoderNotFound;
  *new_decoder = false;
  if (active_decoder_ >= 0 && active_decoder_ == rtp_payload_type) return kOK;
  if (active_decoder_ >= 0) {
    if (DecoderEntry* old = Entry(static_cast<uint8_t>(active_decoder_))) DropDecoder(old);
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
  if (!Entry(rtp_payload_type)) return kDecoderNotFound;
  if (active_cng_decoder_ >= 0 && active_cng_decoder_ == rtp_payload_type) return kOK;
  if (active_cng_decoder_ >= 0) {
    if (DecoderEntry* old = Entry(static_cast<uint8_t>(active_cng_decoder_))) DropDecoder(old);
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
    if (!packet || !Entry(packet->header.payloadType)) {
      return kDecoderNotFound;
    }
  }
  return kOK;
}

}  // namespace TavroRTC
