// Takes comfort-noise (SID) packets: their payload type becomes the active
// comfort-noise decoder, whose state receives the SID parameters.
#pragma once

#include "packet.h"

namespace TavroRTC {

class DecoderDatabase;
class SyncBuffer;

class ComfortNoise {
 public:
  enum ReturnCodes {
    kOK = 0,
    kUnknownPayloadType,
    kInternalError,
  };

  ComfortNoise(int fs_hz, DecoderDatabase* decoder_database, SyncBuffer* sync_buffer)
      : fs_hz_(fs_hz), decoder_database_(decoder_database), sync_buffer_(sync_buffer) {}
  virtual ~ComfortNoise() = default;
  ComfortNoise(const ComfortNoise&) = delete;
  ComfortNoise& operator=(const ComfortNoise&) = delete;

  // Takes ownership of packet and frees it in every case.
  virtual int UpdateParameters(Packet* packet);
  virtual void Reset() { internal_error_code_ = 0; }
  virtual int internal_error_code() const { return internal_error_code_; }

  int fs_hz() const { return fs_hz_; }
  SyncBuffer* sync_buffer() const { return sync_buffer_; }

 private:
  int fs_hz_;
  DecoderDatabase* decoder_database_;
  SyncBuffer* sync_buffer_;
  int internal_error_code_ = 0;
};

}  // namespace TavroRTC
