// Our MP4 writer: the subset of the mp4v2 calls that our writers make.
//
// Samples reach the file as fragments (a moof and an mdat) at each video key
// frame and at least once a second, so a file whose writer was killed still
// plays up to its last fragment; MP4Close writes the full index (moov) and
// leaves an ordinary MP4. Sizes and chunk offsets switch to 64 bits when the
// file passes 4 GiB. Every call reports failure through its result; the
// first I/O error is kept, MP4GetError gives it and MP4Close reports it.
#pragma once

#include <cstdint>
#include <vector>

typedef void* MP4FileHandle;
typedef uint32_t MP4TrackId;
typedef uint64_t MP4Duration;

#define MP4_INVALID_FILE_HANDLE (static_cast<MP4FileHandle>(nullptr))
#define MP4_INVALID_TRACK_ID (static_cast<MP4TrackId>(0))
#define MP4_INVALID_DURATION (static_cast<MP4Duration>(-1))

// Object type of an MPEG-4 (AAC) audio track.
#define MP4_MPEG4_AUDIO_TYPE 0x40
// MP4Create flag: 64-bit mdat size and chunk offsets from the start.
#define MP4_CREATE_64BIT_DATA 0x01
// MP4Close flag: leave the bit-rate fields of the audio descriptor at 0.
#define MP4_CLOSE_DO_NOT_COMPUTE_BITRATE 0x01

// Creates (truncates) the file and writes its header. Null on failure, with
// errno set.
MP4FileHandle MP4Create(const char* file_name, uint32_t flags = 0);
// Movie time scale (default 1000).
bool MP4SetTimeScale(MP4FileHandle file, uint32_t time_scale);

// Every sample of the track lasts sample_duration unless MP4WriteSample
// gives its own.
MP4TrackId MP4AddAudioTrack(MP4FileHandle file, uint32_t time_scale, MP4Duration sample_duration,
                            uint8_t audio_type = MP4_MPEG4_AUDIO_TYPE);
bool MP4SetAudioProfileLevel(MP4FileHandle file, uint8_t level);
// Decoder-specific configuration of the track (AAC: AudioSpecificConfig).
bool MP4SetTrackESConfiguration(MP4FileHandle file, MP4TrackId track, const uint8_t* config,
                                uint32_t config_size);

// Samples of the track are NAL units each behind a big-endian length of
// sample_len_field_size_minus_one + 1 bytes.
MP4TrackId MP4AddH264VideoTrack(MP4FileHandle file, uint32_t time_scale,
                                MP4Duration sample_duration, uint16_t width, uint16_t height,
                                uint8_t avc_profile_indication, uint8_t profile_compat,
                                uint8_t avc_level_indication,
                                uint8_t sample_len_field_size_minus_one);
// NAL units without start code; an identical set is stored once.
bool MP4AddH264SequenceParameterSet(MP4FileHandle file, MP4TrackId track, const uint8_t* sps,
                                    uint16_t sps_length);
bool MP4AddH264PictureParameterSet(MP4FileHandle file, MP4TrackId track, const uint8_t* pps,
                                   uint16_t pps_length);

// Only "tkhd.matrix" (36 bytes) is known.
bool MP4SetTrackBytesProperty(MP4FileHandle file, MP4TrackId track, const char* property,
                              const uint8_t* value, uint32_t value_size);

// duration MP4_INVALID_DURATION: the track's fixed sample duration.
bool MP4WriteSample(MP4FileHandle file, MP4TrackId track, const uint8_t* bytes,
                    uint32_t num_bytes, MP4Duration duration = MP4_INVALID_DURATION,
                    MP4Duration rendering_offset = 0, bool is_sync_sample = true);

// Writes the index and closes the file; the handle is gone either way.
// False when any byte of the file could not be written. held_ms: how long
// the file plays (after a failure, its whole fragments).
bool MP4Close(MP4FileHandle file, uint32_t flags = 0, uint64_t* held_ms = nullptr);

// The errno of the file's first failed write, 0 while none failed.
int MP4GetError(MP4FileHandle file);

// Annex B (3- or 4-byte start codes) -> NAL units behind 4-byte lengths, as
// an H.264 track of length size 4 stores them. False when no start code.
bool MP4AnnexBToLengthPrefixed(const uint8_t* data, uint64_t size, std::vector<uint8_t>* out);
