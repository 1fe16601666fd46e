#include "packet_buffer.h"

#include <cassert>
#include <cstring>
#include <utility>

#include "decoder_database.h"
#include "packet_pool.h"

namespace TavroRTC {
namespace {

// True when the buffered packet sorts after the new one.
bool SortsAfter(const Packet& buffered, const Packet& incoming) {
  const uint32_t bt = buffered.header.timestamp;
  const uint32_t nt = incoming.header.timestamp;
  if (bt != nt) return PacketBuffer::IsNewerTimestamp(bt, nt);
  const uint16_t bs = buffered.header.sequenceNumber;
  const uint16_t ns = incoming.header.sequenceNumber;
  if (bs != ns) return PacketBuffer::IsNewerSequenceNumber(bs, ns);
  if (buffered.sync_packet) return true;
  if (incoming.sync_packet) return false;
  return incoming.primary && !buffered.primary;
}

}  // namespace

PacketBuffer::PacketBuffer(size_t max_number_of_packets)
    : max_number_of_packets_(max_number_of_packets) {}

PacketBuffer::~PacketBuffer() { Flush(); }

void PacketBuffer::Flush() {
  DeleteAllPackets(&buffer_);
  cached_num_samples_ = 0;
}

bool PacketBuffer::MergeTwoPartPacket(Packet* packet) {
  for (auto it = buffer_.rbegin(); it != buffer_.rend(); ++it) {
    Packet* held = *it;
    if (held->header.timestamp != packet->header.timestamp) continue;
    if (held->payload_length < 3 || !held->payload) return false;
    const bool new_is_b = (packet->payload[2] & 0x80) != 0;
    const int a_length = new_is_b ? held->payload_length : packet->payload_length;
    const int b_length = new_is_b ? packet->payload_length : held->payload_length;
    if (!new_is_b) {
      // The held packet takes part A's bytes; part B's go with the new one.
      std::swap(held->payload, packet->payload);
      held->header.sequenceNumber = packet->header.sequenceNumber;
      held->header.timestamp = packet->header.timestamp;
    }
    const int length = a_length + b_length - 2;
    uint8_t* merged = held->payload.Reserve(length, a_length);
    merged[0] = static_cast<uint8_t>(a_length + b_length - 4);
    merged[1] = static_cast<uint8_t>(b_length - 2);
    memcpy(merged + a_length, packet->payload.get() + 2, b_length - 2);
    held->payload_length = length;
    PacketPool::Release(packet);
    return true;
  }
  return false;
}

int PacketBuffer::InsertPacket(Packet* packet) {
  if (!packet || !packet->payload || packet->payload_length <= 0) {
    PacketPool::Release(packet);
    return kInvalidPacket;
  }
  const bool two_part = packet->header.payloadType == kTwoPartPayloadType;
  // Both length bytes and the first data byte must be there to merge.
  if (two_part && packet->payload_length < 3) {
    PacketPool::Release(packet);
    return kInvalidPacket;
  }
  int result = kOK;
  if (buffer_.size() >= max_number_of_packets_) {
    Flush();
    result = kFlushed;
  }
  if (two_part && MergeTwoPartPacket(packet)) return kMerged;

  auto rit = buffer_.rbegin();
  while (rit != buffer_.rend() && SortsAfter(**rit, *packet)) ++rit;
  if (rit != buffer_.rend() && (*rit)->header.timestamp == packet->header.timestamp) {
    PacketPool::Release(packet);  // the buffered one wins
    return result;
  }
  auto pos = rit.base();  // first packet sorting after the new one
  if (pos != buffer_.end() && (*pos)->header.timestamp == packet->header.timestamp) {
    CountRemoved(**pos);
    pos = PacketPool::Erase(&buffer_, pos);
  }
  packet->waiting_time = static_cast<int>(static_cast<uint32_t>(packet->waiting_time) - ticks_);
  PacketPool::Insert(&buffer_, pos, packet);
  if ((packet->primary || packet->sync_packet) && cached_frame_length_ > 0) {
    cached_num_samples_ += cached_frame_length_;
  }
  return result;
}

int PacketBuffer::InsertPacketList(PacketList* packet_list,
                                   const DecoderDatabase& decoder_database,
                                   uint8_t* current_rtp_payload_type,
                                   uint8_t* current_cng_rtp_payload_type) {
  if (!packet_list || !current_rtp_payload_type || !current_cng_rtp_payload_type) {
    return kInvalidPointer;
  }
  bool flushed = false;
  while (!packet_list->empty()) {
    Packet* packet = PacketPool::PopFront(packet_list);
    if (packet) {
      const uint8_t pt = packet->header.payloadType;
      if (decoder_database.IsComfortNoise(pt)) {
        if (*current_cng_rtp_payload_type != kNoPayloadType &&
            *current_cng_rtp_payload_type != pt) {
          Flush();
          *current_rtp_payload_type = kNoPayloadType;
          flushed = true;
        }
        *current_cng_rtp_payload_type = pt;
      } else if (!decoder_database.IsDtmfPayload(pt)) {
        if (*current_rtp_payload_type != kNoPayloadType && *current_rtp_payload_type != pt) {
          Flush();
          *current_cng_rtp_payload_type = kNoPayloadType;
          flushed = true;
        }
        *current_rtp_payload_type = pt;
      }
    }
    const int ret = InsertPacket(packet);
    if (ret == kFlushed) {
      flushed = true;
    } else if (ret == kMerged) {
      // The list is always left empty so nothing it held is lost track of.
      DeleteAllPackets(packet_list);
      return kMerged;
    } else if (ret != kOK) {
      DeleteAllPackets(packet_list);
      return ret;
    }
  }
  return flushed ? kFlushed : kOK;
}

int PacketBuffer::NextTimestamp(uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  *next_timestamp = buffer_.front()->header.timestamp;
  return kOK;
}

int PacketBuffer::BufferedTimestampRange(uint32_t* newest, uint32_t* oldest) const {
  if (Empty()) return kBufferEmpty;
  if (!newest || !oldest) return kInvalidPointer;
  *newest = buffer_.back()->header.timestamp;
  *oldest = buffer_.front()->header.timestamp;
  return kOK;
}

int PacketBuffer::NextHigherTimestamp(uint32_t timestamp, uint32_t* next_timestamp) const {
  if (Empty()) return kBufferEmpty;
  if (!next_timestamp) return kInvalidPointer;
  for (const Packet* packet : buffer_) {
    if (packet->header.timestamp >= timestamp) {
      *next_timestamp = packet->header.timestamp;
      return kOK;
    }
  }
  return kNotFound;
}

const RTPHeader* PacketBuffer::NextRtpHeader() const {
  return Empty() ? nullptr : &buffer_.front()->header;
}

const RTPHeader* PacketBuffer::LastRtpHeader() const {
  return Empty() ? nullptr : &buffer_.back()->header;
}

void PacketBuffer::CountRemoved(const Packet& packet) {
  if (packet.primary || packet.sync_packet) {
    cached_num_samples_ -= cached_frame_length_;
    if (cached_num_samples_ < 0) cached_num_samples_ = 0;
  }
}

Packet* PacketBuffer::GetNextPacket(int* discard_count) {
  if (Empty()) return nullptr;
  Packet* packet = PacketPool::PopFront(&buffer_);
  assert(packet && packet->payload);
  packet->waiting_time = static_cast<int>(static_cast<uint32_t>(packet->waiting_time) + ticks_);
  CountRemoved(*packet);
  int discarded = 0;
  while (!Empty() && buffer_.front()->header.timestamp == packet->header.timestamp) {
    DiscardNextPacket();
    ++discarded;
  }
  if (discard_count) *discard_count = discarded;
  return packet;
}

Packet* PacketBuffer::GetNextPacketWoDelete(uint32_t step) {
  for (const Packet* packet : buffer_) {
    if (static_cast<int32_t>(packet->header.timestamp - peek_cursor_) < 0) continue;
    Packet* copy = PacketPool::TakeFrom(packet->pool);
    copy->header.payloadType = packet->header.payloadType;
    copy->header.timestamp = packet->header.timestamp;
    copy->payload_length = packet->payload_length;
    memcpy(copy->payload.Reserve(packet->payload_length), packet->payload.get(),
           packet->payload_length);
    peek_cursor_ = step + packet->header.timestamp;
    return copy;
  }
  return nullptr;
}

void PacketBuffer::ResetPeekCursor() {
  peek_cursor_ = Empty() ? 0 : buffer_.front()->header.timestamp;
}

int PacketBuffer::DiscardNextPacket() {
  if (Empty()) return kBufferEmpty;
  CountRemoved(*buffer_.front());
  DeleteFirstPacket(&buffer_);
  return kOK;
}

int PacketBuffer::DiscardOldPackets(uint32_t timestamp_limit) {
  while (!Empty() && IsNewerTimestamp(timestamp_limit, buffer_.front()->header.timestamp)) {
    DiscardNextPacket();
  }
  return kOK;
}

int PacketBuffer::NumSamplesInBuffer(DecoderDatabase* decoder_database,
                                     int last_decoded_length) {
  (void)decoder_database;
  if (last_decoded_length != cached_frame_length_) {
    int count = 0;
    for (const Packet* packet : buffer_) {
      if (packet->primary || packet->sync_packet) ++count;
    }
    cached_frame_length_ = last_decoded_length;
    cached_num_samples_ = count * last_decoded_length;
  }
  return cached_num_samples_;
}

void PacketBuffer::IncrementWaitingTimes(int inc) {
  if (Empty()) {
    ticks_ = 0;
    return;
  }
  ticks_ += static_cast<uint32_t>(inc);
}

void PacketBuffer::BufferStat(int* num_packets, int* max_num_packets) const {
  if (num_packets) *num_packets = static_cast<int>(buffer_.size());
  if (max_num_packets) *max_num_packets = static_cast<int>(max_number_of_packets_);
}

bool PacketBuffer::DeleteFirstPacket(PacketList* packet_list) {
  if (!packet_list || packet_list->empty()) return false;
  PacketPool::Erase(packet_list, packet_list->begin());
  return true;
}

void PacketBuffer::DeleteAllPackets(PacketList* packet_list) {
  while (DeleteFirstPacket(packet_list)) {
  }
}

}  // namespace TavroRTC
