// Reads a video billing report apart from the media packets: its header
// declares a second silent-audio record that the media packets' collides with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace rtc {
namespace test_billing {

struct PeerPicture {
  uint32_t uid;
  uint16_t width, height, frameRate;
};

// The peer states of a packed video billing report; false when it does not unpack.
bool peerPictures(const std::string& packed, std::vector<PeerPicture>& out);

}  // namespace test_billing
}  // namespace rtc
}  // namespace tavro
