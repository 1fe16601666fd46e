// Coded video made at test time through FFmpeg (libx264, libx265, libvpx) of
// a moving picture that carries its frame number as a row of 16x16
// black/white blocks, and the reader of that number from a decoded picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {
namespace me_test {

enum class StreamCodec { kH264, kH265, kVp8 };

struct StreamOptions {
  StreamCodec codec = StreamCodec::kH264;
  int width = 320;
  int height = 180;
  int frames = 30;  // at most 2 s at 25 fps
  int fps = 25;
  // Encoder options as "key=value:key=value" (x264-params / x265-params,
  // libvpx's own options for VP8),
  // and the profile name ("baseline", "main", "high", ...); empty: default.
  std::string params;
  std::string profile;
  bool chroma444 = false;  // 4:4:4 pictures instead of 4:2:0
  int keyInterval = 0;     // pictures from one key frame to the next; 0: one key frame
};

struct CodedFrame {
  std::vector<uint8_t> data;  // Annex B for H.264 and H.265
  int64_t pts = 0;            // frame index in presentation order
  bool key = false;
};

// Encodes options.frames pictures; empty when the encoder cannot be opened.
std::vector<CodedFrame> EncodeStream(const StreamOptions& options);

struct DecodedPicture {
  int64_t pts = 0;
  int width = 0;
  int height = 0;
  uint64_t checksum = 0;  // over the visible luma and chroma samples
  int frame_number = -1;  // read from the blocks
};

// Decodes frames in the given order and returns the pictures in output order.
// `ok` is false when the decoder reported an error for any frame.
std::vector<DecodedPicture> DecodeStream(StreamCodec codec, const std::vector<CodedFrame>& frames,
                                         bool* ok = nullptr);

// The pictures of a file's first video stream as libavformat and libavcodec
// read and decode it, in output order (checksums as DecodeStream's); `ok`
// false when the file or its decoder cannot be opened or a packet fails.
std::vector<DecodedPicture> DecodePictureFile(const std::string& path, bool* ok = nullptr);

// Draws picture `index` of the moving picture into I420 planes (4:4:4 with
// full_chroma): the pattern EncodeStream encodes, frame number included.
void DrawTestPicture(uint8_t* const planes[3], const int strides[3], int width, int height,
                     int index, bool full_chroma = false);

// The frame number alone, over the first 16 rows of a luma plane.
void DrawFrameNumber(uint8_t* luma, int stride, int index);

// The frame number carried by a luma plane; -1 when the blocks are unreadable.
int ReadFrameNumber(const uint8_t* luma, int stride, int width, int height);

// Splits an Annex B buffer into NAL units (start codes removed, headers kept).
std::vector<std::vector<uint8_t>> SplitAnnexB(const std::vector<uint8_t>& stream);

}  // namespace me_test
}  // namespace tavro
