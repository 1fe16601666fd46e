// AAC-LC encoder of ours over FFmpeg's native "aac" encoder: interleaved
// 16-bit PCM in, one access unit out per 1024 samples per channel, with a
// 7-byte ADTS header (no CRC) or bare in raw mode.
#pragma once

#include <cstdint>

namespace tavro {
namespace aac {

enum class AacTransport {
  kAdts,  // every frame starts with a 7-byte ADTS header
  kRaw,   // bare access units
};

constexpr int kAacFrameLength = 1024;  // samples per channel per frame
constexpr int kAdtsHeaderSize = 7;

struct AacEncoderInfo {
  uint8_t asc[2] = {0, 0};  // AudioSpecificConfig (for an MP4 track)
  int frame_length = kAacFrameLength;
  int max_out_bytes = 0;  // largest frame encode() can write, header included
};

struct AacEncoder;

// Opens an instance for at most max_channels (1 or 2). 0, or -1.
int aac_enc_open(AacEncoder** enc, int max_channels);

// Sets AAC-LC at the given rate, channel count and bit rate (bit/s). May be
// called again to reconfigure. 0, or -1 (the instance stays open; info is
// then left untouched). info may be null.
int aac_enc_init(AacEncoder* enc, int sample_rate, int channels, int bitrate,
                 AacTransport transport, AacEncoderInfo* info);

// Changes the bit rate of an initialised encoder without losing queued
// samples. 0, or -1.
int aac_enc_set_bitrate(AacEncoder* enc, int bitrate);

// The codec's own delay: the access unit returned while frame k (counted
// from 0 since init) is queued carries frame k - kAacEncoderDelayFrames. The
// first access units, which carry only the codec's padding, are not
// returned, so a stream of them plays in time from its first frame on.
constexpr int kAacEncoderDelayFrames = 2;

// After an init: the first kAacEncoderDelayFrames access units, which carry
// the codec's priming, are returned too, so that a frame handed over gives a
// unit from the first frame on (a real-time sender's packets keep the
// cadence of its frames). 0, or -1 for an uninitialised encoder.
int aac_enc_return_priming_units(AacEncoder* enc);

// Queues num_samples interleaved samples (all channels together) and, once a
// whole frame is queued, encodes one frame into out. Returns the bytes
// written, 0 while a frame is still being collected or the codec is still
// filling its delay (also for a null or uninitialised encoder), or -1 when
// the input does not fit the queue (more than 2048 samples per channel
// pending) or the frame does not fit out_capacity (that frame is lost).
int aac_enc_encode(AacEncoder* enc, const int16_t* pcm, int num_samples, uint8_t* out,
                   int out_capacity);

// Ends the stream, so that its last samples are heard: the samples still
// queued (made a whole frame with silence) and the frames the codec still
// holds come out, one access unit per call, as encode() returns them.
// Returns the bytes written, 0 once nothing is left (also for a null or
// uninitialised encoder), or -1 when the unit does not fit out_capacity
// (that unit is lost). Encoding again needs a new init.
int aac_enc_flush(AacEncoder* enc, uint8_t* out, int out_capacity);

// Samples per channel queued and not yet handed to the codec; 0 for a null
// or uninitialised encoder. After a call that returned a unit, that unit
// starts (queued + (kAacEncoderDelayFrames + 1) * kAacFrameLength) samples
// before the end of the samples that call was given.
int aac_enc_queued_samples(const AacEncoder* enc);

// Frees the instance and clears the handle; a null handle is fine.
void aac_enc_close(AacEncoder** enc);

// Builds the 7-byte ADTS header of an AAC-LC frame of payload_size bytes.
// -1 for a sample rate without an index or a bad channel count.
int aac_write_adts_header(uint8_t* out, int sample_rate, int channels, int payload_size);

// Index of a sample rate in the MPEG-4 table, -1 when it has none.
int aac_sample_rate_index(int sample_rate);

}  // namespace aac
}  // namespace tavro
