#include "modules/utility/source/rtp_dump_impl.h"

#include <cstdio>
#include <cstring>

#include "system_wrappers/interface/clock.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/file_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {
constexpr char kRtpDumpFirstLine[] = "#!rtpplay%s \n";
constexpr char kRtpDumpVersion[] = "1.0";
}  // namespace

RtpDump* RtpDump::CreateRtpDump() { return new RtpDumpImpl(); }

void RtpDump::DestroyRtpDump(RtpDump* object) { delete object; }

RtpDumpImpl::RtpDumpImpl()
    : lock_(CriticalSectionWrapper::CreateCriticalSection()),
      file_(FileWrapper::Create()),
      wall_clock_(WallClockMs) {
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "RtpDumpImpl");
}

RtpDumpImpl::~RtpDumpImpl() {
  file_->Flush();
  file_->CloseFile();
  file_.reset();
  lock_.reset();
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "~RtpDumpImpl");
}

uint32_t RtpDumpImpl::NowMs() const { return static_cast<uint32_t>(wall_clock_()); }

int32_t RtpDumpImpl::Start(const char* fileNameUTF8) {
  if (fileNameUTF8 == nullptr) return -1;
  CriticalSectionScoped cs(lock_.get());
  if (file_->Open()) {
    file_->Flush();
    file_->CloseFile();
  }
  if (file_->OpenFile(fileNameUTF8, false, false, false) == -1) {
    Trace::Add(kTraceError, kTraceUtility, -1, "failed to open the specified file");
    return -1;
  }
  start_time_ = NowMs();
  char line[32];
  const int n = snprintf(line, sizeof(line), kRtpDumpFirstLine, kRtpDumpVersion);
  const uint8_t header[16] = {};
  if (n <= 0 || !file_->Write(line, n) || !file_->Write(header, sizeof(header))) {
    Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
    return -1;
  }
  return 0;
}

int32_t RtpDumpImpl::Stop() {
  CriticalSectionScoped cs(lock_.get());
  file_->Flush();
  file_->CloseFile();
  return 0;
}

bool RtpDumpImpl::IsActive() const {
  CriticalSectionScoped cs(lock_.get());
  return file_->Open();
}

bool RtpDumpImpl::IsRtcp(const uint8_t* packet, uint16_t length) {
  if (length < 2) return false;
  return packet[1] == 192 || (packet[1] >= 200 && packet[1] <= 207);
}

int32_t RtpDumpImpl::DumpPacket(const uint8_t* packet, uint16_t packetLength) {
  CriticalSectionScoped cs(lock_.get());
  if (!IsActive()) return 0;
  if (packet == nullptr || packetLength == 0) return -1;
  // The record length must fit in 16 bits.
  if (packetLength > 0xFFFF - 8) return -1;
  const uint16_t record = static_cast<uint16_t>(packetLength + 8);
  const uint16_t rtp_length = IsRtcp(packet, packetLength) ? 0 : packetLength;
  const uint32_t offset = NowMs() - start_time_;
  const uint8_t head[8] = {static_cast<uint8_t>(record >> 8),     static_cast<uint8_t>(record),
                           static_cast<uint8_t>(rtp_length >> 8), static_cast<uint8_t>(rtp_length),
                           static_cast<uint8_t>(offset >> 24),    static_cast<uint8_t>(offset >> 16),
                           static_cast<uint8_t>(offset >> 8),     static_cast<uint8_t>(offset)};
  if (!file_->Write(head, sizeof(head))) {
    Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
    return -1;
  }
  if (!file_->Write(packet, packetLength)) {
    Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
    return -1;
  }
  return 0;
}

}  // namespace TavroRTC
