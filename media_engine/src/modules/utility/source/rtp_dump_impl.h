#pragma once

#include <functional>
#include <memory>

#include "modules/utility/interface/rtp_dump.h"

namespace TavroRTC {

class CriticalSectionWrapper;
class FileWrapper;

class RtpDumpImpl : public RtpDump {
 public:
  RtpDumpImpl();
  ~RtpDumpImpl() override;

  int32_t Start(const char* fileNameUTF8) override;
  int32_t Stop() override;
  bool IsActive() const override;
  int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) override;

  // Tests move the wall clock (ms of the time of day).
  void SetWallClockForTest(std::function<int64_t()> clock) { wall_clock_ = std::move(clock); }

 private:
  uint32_t NowMs() const;
  static bool IsRtcp(const uint8_t* packet, uint16_t length);

  std::unique_ptr<CriticalSectionWrapper> lock_;
  std::unique_ptr<FileWrapper> file_;
  uint32_t start_time_ = 0;
  std::function<int64_t()> wall_clock_;
};

}  // namespace TavroRTC
