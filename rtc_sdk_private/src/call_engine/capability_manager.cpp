#include "rtc_sdk_private/src/call_engine/capability_manager.h"

#include <utility>
#include <vector>

#include "rtc_sdk/src/base/log.h"
#include "rtc_sdk/src/base/packet.h"
#include "rtc_sdk_private/src/call_engine/protocol/records.h"

namespace tavro {
namespace rtc {

namespace {
constexpr size_t kSetBytes = 32;
constexpr size_t kTextHeader = 4;  // length and count
}  // namespace

CapabilityManager::CapabilityManager(LocalCapabilities local, RemoteCapabilities remote)
    : local_(std::move(local)), remote_(std::move(remote)) {}

std::string CapabilityManager::CapabilitiesString() {
  if (!text_.empty()) return text_;
  capability::Capabilities lists;
  if (!local_ || !local_(lists)) return std::string();
  ConvertCapabilitiesToCapabilitySet(lists, &localSets_);
  std::vector<protocol::Capability> entries;
  for (const auto& kv : localSets_) {
    protocol::Capability entry;
    entry.type = kv.first;
    GenerateCapabilitiesToString(kv.second, &entry.bytes);
    entries.push_back(std::move(entry));
  }
  // The packer's own layout: length at 0 (written last), then the entries.
  commons::packer p;
  p << entries;
  p.finish();
  text_.assign(p.buffer(), p.length());
  return text_;
}

void CapabilityManager::OnRemoteCapabilitySetChanged(const std::string& text) {
  uint16_t length = 0;
  if (text.size() >= 2) {
    commons::unpacker head(text.data(), text.size(), 0);
    head >> length;
  }
  if (length < kTextHeader || length > text.size()) {
    commons::log(commons::LOG_FILTER_WARN, "[cap] refuse remote capability set: length %u, %u bytes",
                 static_cast<unsigned>(length), static_cast<unsigned>(text.size()));
    return;
  }
  // Only the bytes the length field covers are read.
  commons::unpacker u(text.data(), length, 2);
  uint16_t count = 0;
  u >> count;
  CapabilitySets sets;
  for (uint16_t i = 0; i < count && u.ok(); ++i) {
    protocol::Capability entry;
    u >> entry.type >> entry.bytes;
    if (u.ok()) ParseCapabilitiesFromString(entry.bytes, &sets[entry.type]);
  }
  if (!u.ok()) {
    commons::log(commons::LOG_FILTER_WARN, "[cap] refuse remote capability set: an entry runs past %u bytes",
                 static_cast<unsigned>(length));
    return;
  }
  capability::Capabilities lists;
  ConvertCapabilitySetToCapabilities(sets, &lists);
  if (remote_) remote_(lists);
}

void CapabilityManager::ParseCapabilitiesFromString(const std::string& bytes, CapabilitySet* set) {
  if (!set) return;
  set->reset();
  const size_t n = bytes.size() < kSetBytes ? bytes.size() : kSetBytes;
  for (size_t k = 0; k < n; ++k) {
    const unsigned char byte = static_cast<unsigned char>(bytes[k]);
    for (unsigned b = 0; b < 8; ++b)
      if (byte & (1u << b)) set->set(k * 8 + b);
  }
}

void CapabilityManager::GenerateCapabilitiesToString(const CapabilitySet& set, std::string* bytes) {
  if (!bytes) return;
  std::string out(kSetBytes, '\0');
  for (size_t i = 0; i < set.size(); ++i)
    if (set.test(i)) out[i / 8] = static_cast<char>(static_cast<unsigned char>(out[i / 8]) | (1u << (i % 8)));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  *bytes = std::move(out);
}

void CapabilityManager::ConvertCapabilitiesToCapabilitySet(const capability::Capabilities& lists,
                                                           CapabilitySets* sets) {
  if (!sets) return;
  sets->clear();
  for (const auto& kv : lists) {
    CapabilitySet set;
    for (const capability::CapabilityItem& item : kv.second) set.set(item.id);
    if (set.any()) (*sets)[kv.first] = set;
  }
}

void CapabilityManager::ConvertCapabilitySetToCapabilities(const CapabilitySets& sets,
                                                           capability::Capabilities* lists) {
  if (!lists) return;
  lists->clear();
  for (const auto& kv : sets) {
    if (kv.second.none()) continue;
    auto& items = (*lists)[kv.first];
    for (size_t i = 0; i < kv.second.size(); ++i)
      if (kv.second.test(i)) items.push_back(capability::CapabilityItem{static_cast<uint8_t>(i), std::string()});
  }
}

}  // namespace rtc
}  // namespace tavro
