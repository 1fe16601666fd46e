#include "packet_pool.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "rtc_sdk/src/base/pool_tally.h"

namespace TavroRTC {
namespace {

// Payload room grows in steps of this, so a payload a few bytes longer
// than the last does not take a new array.
constexpr int kRoomStep = 64;

void PoisonIdle(Packet* packet) {
  if (packet->payload.room() > 0) TAVRO_POOL_POISON(packet->payload.get(), packet->payload.room());
  TAVRO_POOL_POISON(packet, sizeof(Packet));
}

void UnpoisonIdle(Packet* packet) {
  TAVRO_POOL_UNPOISON(packet, sizeof(Packet));
  if (packet->payload.room() > 0) TAVRO_POOL_UNPOISON(packet->payload.get(), packet->payload.room());
}

}  // namespace

uint8_t* PacketPayload::Reserve(int length, int kept) {
  const int wanted = std::max(length, 1);
  if (bytes_ && wanted <= room_) return bytes_.get();
  const int room = (wanted + kRoomStep - 1) / kRoomStep * kRoomStep;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[room]);
  if (bytes_ && kept > 0) memcpy(grown.get(), bytes_.get(), kept);
  bytes_ = std::move(grown);
  room_ = room;
  return bytes_.get();
}

PacketPool::PacketPool(size_t keep)
    : keep_(keep),
      packets_(tavro::commons::pool_tally::of("jitter buffer packets")),
      nodes_(tavro::commons::pool_tally::of("jitter buffer list nodes")) {
  idle_.reserve(keep);
}

PacketPool::~PacketPool() {
  for (Packet* packet : idle_) {
    UnpoisonIdle(packet);
    delete packet;
  }
}

Packet* PacketPool::Take() {
  packets_.count(!idle_.empty());
  if (idle_.empty()) {
    ++packets_made_;
    Packet* packet = new Packet;
    packet->pool = this;
    return packet;
  }
  ++packets_reused_;
  Packet* packet = idle_.back();
  idle_.pop_back();
  UnpoisonIdle(packet);
  packet->header = RTPHeader();
  packet->payload_length = 0;
  packet->primary = true;
  packet->waiting_time = 0;
  packet->sync_packet = false;
  packet->carried_value = 0;
  return packet;
}

Packet* PacketPool::TakeFrom(PacketPool* pool) { return pool ? pool->Take() : new Packet; }

void PacketPool::Release(Packet* packet) {
  if (!packet) return;
  PacketPool* pool = packet->pool;
  if (!pool || pool->idle_.size() >= pool->keep_) {
    delete packet;
    return;
  }
  PoisonIdle(packet);
  pool->idle_.push_back(packet);
}

PacketList::iterator PacketPool::Insert(PacketList* list, PacketList::iterator pos,
                                        Packet* packet) {
  PacketPool* pool = packet ? packet->pool : nullptr;
  if (!pool) return list->insert(pos, packet);
  pool->nodes_.count(!pool->spare_.empty());
  if (pool->spare_.empty()) {
    ++pool->nodes_made_;
    return list->insert(pos, packet);
  }
  ++pool->nodes_reused_;
  const PacketList::iterator node = pool->spare_.begin();
  *node = packet;
  list->splice(pos, pool->spare_, node);
  return node;
}

PacketList::iterator PacketPool::Remove(PacketList* list, PacketList::iterator it) {
  const PacketList::iterator next = std::next(it);
  PacketPool* pool = *it ? (*it)->pool : nullptr;
  if (pool && pool->spare_.size() < pool->keep_) {
    *it = nullptr;
    pool->spare_.splice(pool->spare_.end(), *list, it);
  } else {
    list->erase(it);
  }
  return next;
}

Packet* PacketPool::PopFront(PacketList* list) {
  Packet* packet = list->front();
  Remove(list, list->begin());
  return packet;
}

PacketList::iterator PacketPool::Erase(PacketList* list, PacketList::iterator it) {
  Packet* packet = *it;
  const PacketList::iterator next = Remove(list, it);
  Release(packet);
  return next;
}

}  // namespace TavroRTC
