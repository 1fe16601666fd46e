// The frames a replaying sender encoded ahead of time, and their file: a
// sender that finds the file of its stream replays it without encoding, so
// a channel of many senders costs a test machine their send paths only.
// The file is ours (written and read by the same build); the reader still
// checks every length against the bytes left and refuses what is not whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/rtp_rtcp/interface/rtp_header.h"
#include "modules/video_coding/codecs/interface/video_codec_interface.h"

namespace tavro {
namespace tools {

// One output of the encoder for one picture, as it came.
struct ReplayOutput {
  TavroRTC::EncodedImage image;  // its buffer unset: the bytes are below
  std::vector<uint8_t> bytes;
  TavroRTC::CodecSpecificInfo info;
  bool hasInfo = false;
  TavroRTC::RTPFragmentationHeader fragmentation;
  bool hasFragmentation = false;
  uint32_t frameNumber = 0;
  int32_t streamIndex = 0;
};

struct ReplayPicture {
  std::vector<ReplayOutput> outputs;
  bool key = false;
};

// The store as bytes, and back. Parse refuses a wrong key, a store of fewer
// than `minPictures` pictures and any damaged or cut file.
std::string SerializeReplayStore(uint64_t key, const std::vector<ReplayPicture>& pictures);
bool ParseReplayStore(const uint8_t* data, size_t size, uint64_t key, size_t minPictures,
                      std::vector<ReplayPicture>* pictures);

// A key of what decides the encoded frames: the encoder's settings, the
// pictures' uid and marker, the cores and payload size it was given.
uint64_t ReplayStoreKey(const TavroRTC::VideoCodec& codec, uint32_t uid, int64_t markerFrame, int cores,
                        uint32_t maxPayload);

// The file of a store in `folder`, named for this build of the program so
// that a rebuilt encoder never replays an old one's frames; "" when the
// program cannot be told apart.
std::string ReplayStorePath(const std::string& folder, uint64_t key);
// Reads (false on a miss or a refused file) and writes (whole, or not at
// all) a store's file; a write also removes the files of other builds.
bool LoadReplayStore(const std::string& path, uint64_t key, size_t minPictures,
                     std::vector<ReplayPicture>* pictures);
bool SaveReplayStore(const std::string& path, uint64_t key, const std::vector<ReplayPicture>& pictures);

}  // namespace tools
}  // namespace tavro
