#include "lbrstream.h"

#include <cassert>

#include "packet_buffer.h"
#include "packet_pool.h"

namespace TavroRTC {

LbrStream::~LbrStream() { Flush(); }

void LbrStream::Flush() { PacketBuffer::DeleteAllPackets(&buffer_); }

int LbrStream::InsertPacket(Packet* packet) {
  if (!packet) return kInvalidPacket;
  if (!packet->payload) {
    PacketPool::Release(packet);
    return kInvalidPacket;
  }
  int result = kOK;
  if (buffer_.size() >= max_number_of_packets_) {
    Flush();
    result = kFlushed;
  }
  const uint32_t timestamp = packet->header.timestamp;
  for (const Packet* held : buffer_) {
    if (held->header.timestamp == timestamp) {
      PacketPool::Release(packet);  // the first one stays
      return kOK;
    }
  }
  auto rit = buffer_.rbegin();
  while (rit != buffer_.rend() &&
         PacketBuffer::IsNewerTimestamp((*rit)->header.timestamp, timestamp)) {
    ++rit;
  }
  PacketPool::Insert(&buffer_, rit.base(), packet);
  return result;
}

int LbrStream::InsertPacketList(PacketList* packet_list) {
  if (!packet_list) return kOK;
  bool flushed = false;
  while (!packet_list->empty()) {
    Packet* packet = PacketPool::PopFront(packet_list);
    const int ret = InsertPacket(packet);
    if (ret == kFlushed) {
      flushed = true;
    } else if (ret != kOK) {
      PacketBuffer::DeleteAllPackets(packet_list);
      return ret;
    }
  }
  return flushed ? kFlushed : kOK;
}

const RTPHeader* LbrStream::NextRtpHeader() const {
  return buffer_.empty() ? nullptr : &buffer_.front()->header;
}

Packet* LbrStream::GetNextPacket(int* discard_count) {
  if (buffer_.empty()) return nullptr;
  Packet* packet = PacketPool::PopFront(&buffer_);
  assert(packet && packet->payload);
  if (discard_count) *discard_count = 0;
  while (!buffer_.empty() && buffer_.front()->header.timestamp == packet->header.timestamp) {
    DiscardNextPacket();
    if (discard_count) ++*discard_count;
  }
  return packet;
}

int LbrStream::DiscardNextPacket() {
  if (buffer_.empty()) return kBufferEmpty;
  assert(buffer_.front());
  assert(buffer_.front()->payload);
  PacketBuffer::DeleteFirstPacket(&buffer_);
  return kOK;
}

int LbrStream::DiscardOldPackets(uint32_t timestamp_limit) {
  while (!buffer_.empty() &&
         PacketBuffer::IsNewerTimestamp(timestamp_limit, buffer_.front()->header.timestamp)) {
    const int ret = DiscardNextPacket();
    assert(ret == kOK);
    (void)ret;
  }
  return kOK;
}

void LbrStream::IncrementWaitingTimes(int inc) {
  for (Packet* packet : buffer_) packet->waiting_time += inc;
}

}  // namespace TavroRTC
