// The packets of one jitter buffer instance: a packet that ends goes back to
// its pool with its payload's room, and a list node that carried a packet
// waits there for the next insertion into a list, so a steady stream's
// packets take nothing from the heap. At most `keep` idle packets and
// `keep` spare nodes wait; more are freed. Not locked: the jitter buffer's
// lock guards every use. The pool outlives every packet it hands out.
//
// Under AddressSanitizer an idle packet and its payload are poisoned, so a
// use after the release, or a second release, is reported.
#pragma once

#include <cstddef>
#include <vector>

#include "packet.h"

namespace tavro {
namespace commons {
class pool_tally;
}  // namespace commons
}  // namespace tavro

namespace TavroRTC {

class PacketPool {
 public:
  explicit PacketPool(size_t keep);
  ~PacketPool();
  PacketPool(const PacketPool&) = delete;
  PacketPool& operator=(const PacketPool&) = delete;

  // A packet with every field at its default but its payload's room; the
  // caller owns it.
  Packet* Take();
  // From `pool`, or from the heap when there is none.
  static Packet* TakeFrom(PacketPool* pool);
  // Ends a packet: back to its pool, else deleted.
  static void Release(Packet* packet);

  // List operations that reuse the spare nodes of the packet's pool.
  static PacketList::iterator Insert(PacketList* list, PacketList::iterator pos, Packet* packet);
  static void PushBack(PacketList* list, Packet* packet) { Insert(list, list->end(), packet); }
  // Takes the packet at `it` out of the list, which keeps no node of it;
  // the position after it.
  static PacketList::iterator Remove(PacketList* list, PacketList::iterator it);
  static Packet* PopFront(PacketList* list);
  // Remove and Release.
  static PacketList::iterator Erase(PacketList* list, PacketList::iterator it);

  size_t idle() const { return idle_.size(); }
  size_t spare_nodes() const { return spare_.size(); }
  // Packets and list nodes taken from the heap, and from the idle ones, so far.
  size_t packets_made() const { return packets_made_; }
  size_t nodes_made() const { return nodes_made_; }
  size_t packets_reused() const { return packets_reused_; }
  size_t nodes_reused() const { return nodes_reused_; }

 private:
  const size_t keep_;
  std::vector<Packet*> idle_;
  PacketList spare_;  // nodes whose value means nothing
  size_t packets_made_ = 0;
  size_t nodes_made_ = 0;
  size_t packets_reused_ = 0;
  size_t nodes_reused_ = 0;
  tavro::commons::pool_tally& packets_;
  tavro::commons::pool_tally& nodes_;
};

// Releases the packet it holds.
struct PacketReleaser {
  void operator()(Packet* packet) const { PacketPool::Release(packet); }
};
typedef std::unique_ptr<Packet, PacketReleaser> OwnedPacket;

}  // namespace TavroRTC
