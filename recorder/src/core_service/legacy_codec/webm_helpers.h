// Writes one-track WebM files for the per-user writers, over libavformat's
// "webm" muxer, plus the table of encoders available for WebM output. The
// output state lives in the caller's WebmWriterState.
#pragma once

#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstdio>

#include "cloud_application_library/avcodec/common/tail_safe_output.h"

struct AVIOContext;
struct AVFormatContext;

extern "C" {

// Reset it (a default-constructed value) before every new file.
struct WebmWriterState {
  FILE* stream = nullptr;         // opened and closed by the caller
  int64_t last_pts_ns = -1;       // time of the last block, -1 before the first
  AVIOContext* writer = nullptr;  // over stream; does not own it
  AVFormatContext* segment = nullptr;
  unsigned int fourcc = 0;
  int64_t flushed_ns = -1;        // time of the last block handed to the file
  int error = 0;                  // errno of the first failed write
  // The file through its descriptor: on a full disk the footer still gives
  // it its duration.
  tavro::avcodec::TailSafeOutput output;
};

struct VpxCodecEntry {
  const char* name;
  unsigned int fourcc;
  vpx_codec_iface_t* (*codec_interface)();
};

// "V", "P", "8", "0" in memory order.
#define VP8_FOURCC 0x30385056u

// Starts the file on state->stream: 1 ms time base, cues, writing
// application "vpxenc <libvpx version>", one video track of cfg's size
// ("V_VP8" for VP8_FOURCC, "V_VP9" otherwise). 0, or -1 with nothing kept
// (blocks and footer then do nothing).
int write_webm_file_header(WebmWriterState* state, const vpx_codec_enc_cfg_t* cfg, int stereoMode,
                           unsigned int fourcc);

// One block at pts * 1e6 * timebase ns (the writers count pts in ms times
// the time base's denominator), at least 1 ms after the previous one; the
// duration is in milliseconds. A VP8 block is marked key exactly
// when its frame header says so. Refused blocks are dropped. At each key
// frame and at least once a second of block time the cluster ends and the
// bytes reach the file, so a killed writer leaves a playable file.
void write_webm_block(WebmWriterState* state, const vpx_codec_enc_cfg_t* cfg,
                      const vpx_codec_cx_pkt_t* pkt);

// Writes cues, duration and seek entries and releases the muxer; the
// caller closes the stream afterwards.
void write_webm_file_footer(WebmWriterState* state);

int get_vpx_encoder_count();
const VpxCodecEntry* get_vpx_encoder_by_index(int i);
const VpxCodecEntry* get_vpx_encoder_by_name(const char* name);

}  // extern "C"
