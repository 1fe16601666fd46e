// The file played out with the remote audio and the short sound effects,
// decoded ahead on "AudioFileDecoderThread", mixed into each playout block,
// optionally sent on, and placed in the stereo image by the binaural panner.
// The output mixer owns one and runs its two mixing steps on each block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat_engine/audio_circular_buffer.h"

namespace TavroRTC {

class AudioFileReader;
class AudioFrame;
class EventWrapper;
class FrameResampler;
class PitchShifter;
class RemoteAudioStateObserver;
class ThreadWrapper;

// One effect, or one remote user's sound position (then only pitch, pan,
// gain, panning mode and the head-filter history matter).
struct EffectPanningObject {
  EffectPanningObject();
  ~EffectPanningObject();
  std::unique_ptr<AudioFileReader> reader;  // streamed effects
  int32_t loops = 0;                        // -1 endless
  bool sendToFar = false;
  float pitch = 1.f;  // 0.5 .. 2.0 in steps of 0.05
  float pan = 0.f;    // -1 full left .. 1 full right
  float gain = 1.f;   // 0 .. 1
  std::vector<int16_t> samples;  // one decoded block, or the whole preloaded file
  std::vector<int16_t> output;   // the block in the playout format
  bool paused = false;
  std::unique_ptr<FrameResampler> resampler;
  bool preloaded = false;
  int32_t sampleRate = 0;
  int32_t channels = 0;
  int32_t totalSamples = 0;
  int32_t readPosition = 0;
  std::unique_ptr<PitchShifter> leftShifter;
  std::unique_ptr<PitchShifter> rightShifter;
  std::vector<int16_t> history;  // 24 samples once the head filter ran
  int32_t panningMode = 0;       // 1 head filter, 0 amplitude panning
  std::string fileName;
};

class FileEffectMixer {
 public:
  // Readers come from AudioFileReader::Create (none in this system).
  static constexpr int kBlocks = 20;
  static constexpr int kMinBlockSamples = 960;
  static constexpr int kHistory = 24;
  static constexpr int kTaps = 25;

  // observer gets the notices and the audio sent on (may be null).
  explicit FileEffectMixer(RemoteAudioStateObserver* observer);
  ~FileEffectMixer();  // stops and joins the decoder thread
  FileEffectMixer(const FileEffectMixer&) = delete;
  FileEffectMixer& operator=(const FileEffectMixer&) = delete;

  // The processing module's rate and channels: the file audio sent on goes
  // in the playout format when it matches them, else in the file's own.
  void SetSendFormat(int sampleRate, int channels);
  // "che.audio.magicId": 93 and 1 restart a cycling file instead of
  // rewinding it.
  void SetMagicId(int magicId);

  // The file. Start answers -1 (error 701 to the observer) without a reader.
  int StartFile(const char* name, int cycles, bool forward, bool replace);
  void StopFile();
  void PauseFile(bool paused);
  void SetFileReplace(bool replace);
  void SetFileVolume(int percent);  // limited to 0 .. 100
  int FileVolume();                 // percent, truncated
  float SetFilePublishVolume(int percent);
  int FilePublishVolume();
  int FileDurationMs();
  int FilePlayedMs();
  int SetFilePosition(int positionMs);  // -1 without a file
  int FilePosition();                   // the reader's, -1 without a file
  bool FileAudible();
  // Whole blocks decoded ahead.
  int BufferedBlocks();

  // Effects; unknown sound ids change nothing.
  int PlayEffect(int id, const char* name, int loops, bool sendToFar, float pitch, float pan,
                 float gain);
  void StopEffect(int id);
  void StopAllEffects();
  int PreloadEffect(int id, const char* name);
  void UnloadEffect(int id) { StopEffect(id); }
  void PauseEffect(int id);
  void PauseAllEffects();
  void ResumeEffect(int id);
  void ResumeAllEffects();
  float EffectsVolume() const { return effects_volume_; }
  void SetEffectsVolume(float volume) { effects_volume_ = volume; }
  void SetVolumeOfEffect(int id, float gain);
  // A copy of the effect's settings; false for an unknown id.
  struct EffectSettings {
    int loops;
    bool sendToFar;
    float pitch, pan, gain;
    bool paused, preloaded;
  };
  bool Effect(int id, EffectSettings* settings);

  // Remote users' places for binaural playout.
  int SetSoundPosition(unsigned int uid, float pan, float gain);
  // Pans one user's block into the stereo output; false without a place.
  bool PanUser(unsigned int uid, int16_t* stereoOut, const int16_t* in, int samplesPerChannel,
               int inChannels);

  // Places one user's frame into the mono sides left and right (equal
  // rates) at the user's position, scaled by its gain; a frame not at
  // 16 kHz switches the position to amplitude panning for good. False
  // without a position for uid or with unequal sides.
  bool PanBinauralFrames(AudioFrame& left, AudioFrame& right, const AudioFrame& frame,
                         unsigned int uid);

  // The playout steps on the working block w.
  bool MixFile(AudioFrame& w, bool usersPresent);
  bool MixEffects(AudioFrame& w);

  // Adds in (samplesPerChannel, 1 or 2 channels) into the interleaved
  // stereo out at p's pan.
  static void MixBinaural(int16_t* stereoOut, const int16_t* in, int samplesPerChannel,
                          int inChannels, EffectPanningObject& p);
  // The pitch as stored: 0.5 .. 2.0 in steps of 0.05.
  static float LimitPitch(float pitch);

 private:
  bool DecoderTurn();
  void StopFileLocked(bool notice);
  int StartFileLocked(bool restart = false);
  void MixEffect(EffectPanningObject& e, AudioFrame& w, bool* sent, bool* mixed, bool* ended);
  void Shape(EffectPanningObject& e, int16_t* block, int samples, int channels);

  RemoteAudioStateObserver* observer_;
  std::recursive_mutex lock_;  // observers may call back in
  // The file.
  std::unique_ptr<AudioFileReader> reader_;
  std::string file_name_;
  bool playing_ = false;
  bool paused_ = false;
  bool more_data_ = true;
  bool first_play_pending_ = false;
  bool started_notice_due_ = false;
  AudioCircularBuffer fifo_;
  std::vector<int16_t> decode_block_;  // the block being mixed
  std::vector<int16_t> read_block_;    // the decoder's
  std::vector<int16_t> mix_block_;
  int block_capacity_ = 0;
  std::unique_ptr<FrameResampler> resampler_;
  float volume_ = 1.f;
  float publish_volume_ = 1.f;
  int32_t position_ms_ = 0;
  int32_t duration_ms_ = 0;
  int32_t cycles_ = 0;
  bool endless_ = false;
  bool forward_ = false;
  bool replace_ = false;
  bool audible_ = false;
  int send_rate_ = 0;
  int send_channels_ = 0;
  int magic_id_ = 0;
  // Effects and places.
  std::map<int, std::unique_ptr<EffectPanningObject>> effects_;
  std::map<unsigned int, std::unique_ptr<EffectPanningObject>> positions_;
  float effects_volume_ = 1.f;
  std::vector<int16_t> send_buffer_;
  // The decoder; the thread last so it stops before the state goes.
  std::unique_ptr<EventWrapper> decoder_event_;
  std::unique_ptr<ThreadWrapper> decoder_;
};

}  // namespace TavroRTC
