// What one user wants received (audio mute, video mute, video stream type),
// written by several parties at their own priorities; the smallest priority
// present wins. The owner's callback hears every change of the mask.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

namespace tavro {
namespace rtc {

// A smaller value takes precedence; 5 is no party: as a query it asks for
// the value in force. The call context writes at 4.
enum SubscriptionPriority : int32_t {
  kSubscriptionPriority1 = 1,
  kSubscriptionPriority2 = 2,
  kSubscriptionPriority3 = 3,
  kSubscriptionPriorityContext = 4,
  kSubscriptionPriorityInForce = 5,
};

// Mask bits.
enum : uint8_t { kSubscribeAudio = 1, kSubscribeLowVideo = 2, kSubscribeHighVideo = 4 };

class SubscriptionState {
 public:
  using Callback = std::function<void(uint8_t oldMask, uint8_t newMask, SubscriptionPriority priority)>;

  SubscriptionState(SubscriptionPriority base, bool audioMuted, bool videoMuted, uint8_t streamType,
                    Callback&& callback);
  SubscriptionState(SubscriptionState&& other);
  SubscriptionState& operator=(const SubscriptionState& other);
  SubscriptionState& operator=(SubscriptionState&& other);
  ~SubscriptionState() = default;

  bool getAudioMuteState(bool& out, SubscriptionPriority priority) const;
  bool getVideoMuteState(bool& out, SubscriptionPriority priority) const;
  bool getVideoStreamType(uint8_t& out, SubscriptionPriority priority) const;

  bool setAudioMuteState(bool muted, SubscriptionPriority priority);
  bool setVideoMuteState(bool muted, SubscriptionPriority priority);
  bool setVideoStreamType(uint8_t type, SubscriptionPriority priority);

  bool unsetAudioMuteState(SubscriptionPriority priority);
  bool unsetVideoMuteState(SubscriptionPriority priority);
  bool unsetVideoStreamType(SubscriptionPriority priority);

  uint8_t getSubscribedStreamType() const;
  void setCallback(Callback&& callback) { callback_ = std::move(callback); }

 private:
  template <typename T>
  bool setEntry(std::map<SubscriptionPriority, T>& map, const T& value, SubscriptionPriority priority);
  template <typename T>
  bool unsetEntry(std::map<SubscriptionPriority, T>& map, SubscriptionPriority priority);
  void notifyIfChanged(uint8_t before, SubscriptionPriority priority);

  std::map<SubscriptionPriority, bool> audio_;
  std::map<SubscriptionPriority, bool> video_;
  std::map<SubscriptionPriority, uint8_t> stream_;
  SubscriptionPriority base_;
  Callback callback_;
};

}  // namespace rtc
}  // namespace tavro
