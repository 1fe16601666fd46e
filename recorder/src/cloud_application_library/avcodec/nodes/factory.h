// Factories of the container library's writers and reader.
#pragma once

#include <cstdint>

#include "cloud_application_library/avcodec/nodes/idemuxer.h"
#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

// Builds the writer chosen by config.type (FFmpeg writer for unknown types).
// The writer is returned even when it could not open its output.
IMuxer* CreateMuxer(const MuxerConfig& config);
// Destroys without calling stop; *muxer becomes null.
void DestoryMuxer(IMuxer** muxer);

IDemuxer* CreateDemuxer(const DemuxerConfig& config);
void DestoryDemuxer(IDemuxer** demuxer);

// One-time FFmpeg set-up of the process; safe from any thread, always 0.
int32_t GlobalInit();

// Replaces the writer construction of CreateMuxer (tests inject a recording
// writer). A null hook restores the real writers. Returns the previous hook.
using MuxerFactoryHook = IMuxer* (*)(const MuxerConfig& config, void* context);
MuxerFactoryHook SetMuxerFactoryHook(MuxerFactoryHook hook, void* context);

// How often the body of GlobalInit ran in this process (1 once it ran).
int GlobalInitRunCount();

}  // namespace avcodec
}  // namespace tavro
