// Received telephone events, ordered by start timestamp; repeated updates of
// one event are merged, and the event playing at a timestamp is looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>

namespace TavroRTC {

struct DtmfEvent {
  uint32_t timestamp = 0;
  int event_no = 0;  // 0-9, 10 '*', 11 '#', 12-15 A-D
  int volume = 0;    // attenuation in dB, 0..36
  int duration = 0;  // samples
  bool end_bit = false;

  DtmfEvent() = default;
  DtmfEvent(uint32_t ts, int ev, int vol, int dur, bool end)
      : timestamp(ts), event_no(ev), volume(vol), duration(dur), end_bit(end) {}
};

class DtmfBuffer {
 public:
  enum BufferReturnCodes {
    kOK = 0,
    kInvalidPointer,
    kPayloadTooShort,
    kInvalidEventParameters,
    kInvalidSampleRate,
  };

  explicit DtmfBuffer(int fs_hz);
  virtual ~DtmfBuffer() = default;
  DtmfBuffer(const DtmfBuffer&) = delete;
  DtmfBuffer& operator=(const DtmfBuffer&) = delete;

  virtual void Flush();
  virtual int InsertEvent(const DtmfEvent& event);
  // True when an event is to be played at current_timestamp; event may be null.
  virtual bool GetEvent(uint32_t current_timestamp, DtmfEvent* event);
  virtual size_t Length() const;
  virtual bool Empty() const;
  virtual int SetSampleRate(int fs_hz);

  static int ParseEvent(uint32_t rtp_timestamp, const uint8_t* payload, int payload_length,
                        DtmfEvent* event);

  int max_extrapolation_samples() const { return max_extrapolation_samples_; }
  int frame_len_samples() const { return frame_len_samples_; }

 private:
  typedef std::list<DtmfEvent> DtmfList;

  static bool CompareEvents(const DtmfEvent& a, const DtmfEvent& b);
  static bool MergeEvents(DtmfList::iterator it, const DtmfEvent& event);
  static bool SameEvent(const DtmfEvent& a, const DtmfEvent& b);

  int max_extrapolation_samples_ = 0;
  int frame_len_samples_ = 0;
  DtmfList buffer_;
};

}  // namespace TavroRTC
