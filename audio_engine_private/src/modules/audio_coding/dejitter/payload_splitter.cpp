#include "payload_splitter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "decoder_database.h"
#include "packet_buffer.h"
#include "packet_pool.h"

namespace TavroRTC {
namespace {

// From the pool of the source packet.
Packet* NewPacketFrom(const Packet& source, const uint8_t* data, int length) {
  Packet* packet = PacketPool::TakeFrom(source.pool);
  packet->header = source.header;
  packet->primary = source.primary;
  packet->sync_packet = source.sync_packet;
  packet->carried_value = source.carried_value;
  packet->payload_length = length;
  uint8_t* bytes = packet->payload.Reserve(length);
  if (length > 0) memcpy(bytes, data, length);
  return packet;
}

}  // namespace

int PayloadSplitter::SplitRed(PacketList* packet_list) {
  int ret = kOK;
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    const Packet* red = *it;
    const uint8_t* payload = red->payload.get();
    const int length = red->payload_length;

    struct Block {
      uint8_t payload_type;
      uint32_t timestamp;
      int length;
      bool primary;
    };
    std::vector<Block> blocks;
    int pos = 0;
    int redundant_sum = 0;
    bool complete = false;
    while (pos < length) {
      const uint8_t first = payload[pos];
      if ((first & 0x80) == 0) {
        blocks.push_back(
            {static_cast<uint8_t>(first & 0x7F), red->header.timestamp,
             length - redundant_sum - 1, true});
        ++pos;
        complete = true;
        break;
      }
      if (pos + 4 > length) break;
      const uint32_t offset = (static_cast<uint32_t>(payload[pos + 1]) << 6) |
                              (payload[pos + 2] >> 2);
      const int block_length = ((payload[pos + 2] & 3) << 8) | payload[pos + 3];
      blocks.push_back({static_cast<uint8_t>(first & 0x7F), red->header.timestamp - offset,
                        block_length, false});
      redundant_sum += block_length + 4;
      pos += 4;
    }

    PacketList new_packets;
    if (!complete) {
      ret = kRedLengthMismatch;  // the headers run past the payload
    } else {
      for (const Block& block : blocks) {
        if (block.length < 0 || pos + block.length > length) {
          ret = kRedLengthMismatch;
          break;
        }
        Packet* packet = NewPacketFrom(*red, payload + pos, block.length);
        packet->header.payloadType = block.payload_type;
        packet->header.timestamp = block.timestamp;
        packet->primary = block.primary;
        packet->waiting_time = 0;
        PacketPool::Insert(&new_packets, new_packets.begin(), packet);  // reversed: primary first
        pos += block.length;
      }
    }
    // Blocks read before a length error are kept, as far as they are whole.
    it = PacketPool::Erase(packet_list, it);
    packet_list->splice(it, new_packets);
  }
  return ret;
}

int PayloadSplitter::SplitFec(PacketList* packet_list, DecoderDatabase* decoder_database) {
  for (auto it = packet_list->begin(); it != packet_list->end(); ++it) {
    Packet* packet = *it;
    if (packet->sync_packet) continue;
    const DecoderEntry* info = decoder_database->FindEntry(packet->header.payloadType);
    if (!info) return kUnknownPayloadType;
    AudioDecoder* decoder = decoder_database->GetDecoder(packet->header.payloadType);
    if (!decoder || !decoder->CarriesFec(packet->payload.get(), packet->payload_length)) {
      continue;
    }
    switch (info->kind) {
      case kDecoderOpus16:
      case kDecoderOpus48_2ch:
      case kDecoderOpusSwb:
      case kDecoderOpusFb:
        break;
      default:
        return kFecSplitError;
    }
    const int duration =
        decoder->FecPayloadDuration(packet->payload.get(), packet->payload_length);
    Packet* copy = NewPacketFrom(*packet, packet->payload.get(), packet->payload_length);
    copy->header.timestamp -= static_cast<uint32_t>(duration > 0 ? duration : 0);
    copy->primary = false;
    copy->waiting_time = packet->waiting_time;
    PacketPool::Insert(packet_list, it, copy);
  }
  return kOK;
}

int PayloadSplitter::CheckRedPayloads(PacketList* packet_list,
                                      const DecoderDatabase& decoder_database) {
  int main_payload_type = -1;
  int deleted = 0;
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    const uint8_t pt = (*it)->header.payloadType;
    if (decoder_database.IsDtmfPayload(pt) || decoder_database.IsComfortNoise(pt)) {
      ++it;
      continue;
    }
    if (main_payload_type == -1) {
      main_payload_type = pt;
      ++it;
    } else if (pt != main_payload_type) {
      it = PacketPool::Erase(packet_list, it);
      ++deleted;
    } else {
      ++it;
    }
  }
  return deleted;
}

int PayloadSplitter::SplitAudio(PacketList* packet_list,
                                const DecoderDatabase& decoder_database) {
  auto it = packet_list->begin();
  while (it != packet_list->end()) {
    Packet* packet = *it;
    if (packet->sync_packet) {
      ++it;
      continue;
    }
    const DecoderEntry* info = decoder_database.FindEntry(packet->header.payloadType);
    if (!info) return kUnknownPayloadType;
    int bytes_per_ms = 0;
    int timestamps_per_ms = 0;
    switch (info->kind) {
      case kDecoderPCMu:
      case kDecoderPCMa:
        bytes_per_ms = 8, timestamps_per_ms = 8;
        break;
      case kDecoderPCMu_2ch:
      case kDecoderPCMa_2ch:
      case kDecoderPCM16B:
        bytes_per_ms = 16, timestamps_per_ms = 8;
        break;
      case kDecoderPCM16Bwb:
        bytes_per_ms = 32, timestamps_per_ms = 16;
        break;
      case kDecoderPCM16Bswb32kHz:
        bytes_per_ms = 64, timestamps_per_ms = 32;
        break;
      case kDecoderPCM16Bswb48kHz:
        bytes_per_ms = 96, timestamps_per_ms = 48;
        break;
      case kDecoderPCM16B_2ch:
        bytes_per_ms = 32, timestamps_per_ms = 8;
        break;
      case kDecoderPCM16Bwb_2ch:
        bytes_per_ms = 64, timestamps_per_ms = 16;
        break;
      case kDecoderPCM16Bswb32kHz_2ch:
        bytes_per_ms = 128, timestamps_per_ms = 32;
        break;
      case kDecoderPCM16Bswb48kHz_2ch:
        bytes_per_ms = 192, timestamps_per_ms = 48;
        break;
      case kDecoderPCM16B_5ch:
        bytes_per_ms = 80, timestamps_per_ms = 8;
        break;
      case kDecoderG722:
        bytes_per_ms = 8, timestamps_per_ms = 16;
        break;
      default:
        break;
    }
    if (bytes_per_ms == 0) {
      ++it;
      continue;
    }
    PacketList new_packets;
    SplitBySamples(packet, bytes_per_ms, timestamps_per_ms, &new_packets);
    it = PacketPool::Erase(packet_list, it);
    packet_list->splice(it, new_packets);
  }
  return kOK;
}

void PayloadSplitter::SplitBySamples(const Packet* packet, int bytes_per_ms,
                                     int timestamps_per_ms, PacketList* new_packets) {
  const int length = packet->payload_length;
  int chunk = length;
  while (chunk >= 40 * bytes_per_ms) chunk >>= 1;
  // Cut only between whole sample frames (all channels of one instant).
  const int frame_bytes = std::max(1, bytes_per_ms / timestamps_per_ms);
  chunk -= chunk % frame_bytes;
  if (chunk <= 0) chunk = length;
  const uint32_t timestamps_per_chunk =
      static_cast<uint32_t>(static_cast<int64_t>(timestamps_per_ms) * chunk / bytes_per_ms);
  uint32_t timestamp = packet->header.timestamp;
  const uint8_t* data = packet->payload.get();
  int remaining = length;
  while (remaining >= 2 * chunk) {
    Packet* piece = NewPacketFrom(*packet, data, chunk);
    piece->header.timestamp = timestamp;
    PacketPool::PushBack(new_packets, piece);
    timestamp += timestamps_per_chunk;
    data += chunk;
    remaining -= chunk;
  }
  Packet* last = NewPacketFrom(*packet, data, remaining);
  last->header.timestamp = timestamp;
  PacketPool::PushBack(new_packets, last);
}

int PayloadSplitter::SplitByFrames(const Packet* packet, int bytes_per_frame,
                                   int timestamps_per_frame, PacketList* new_packets) {
  if (bytes_per_frame <= 0 || packet->payload_length % bytes_per_frame != 0) {
    return kFrameSplitError;
  }
  if (packet->payload_length == bytes_per_frame) return kNoSplit;
  uint32_t timestamp = packet->header.timestamp;
  for (int pos = 0; pos < packet->payload_length; pos += bytes_per_frame) {
    Packet* piece = NewPacketFrom(*packet, packet->payload.get() + pos, bytes_per_frame);
    piece->header.timestamp = timestamp;
    PacketPool::PushBack(new_packets, piece);
    timestamp += static_cast<uint32_t>(timestamps_per_frame);
  }
  return kOK;
}

}  // namespace TavroRTC
