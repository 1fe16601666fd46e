#include "modules/rtp_rtcp/interface/rtp_header_parser.h"

#include <memory>

#include "modules/rtp_rtcp/source/rtp_header_extension.h"
#include "modules/rtp_rtcp/source/rtp_utility.h"
#include "system_wrappers/interface/critical_section_wrapper.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

class RtpHeaderParserImpl : public RtpHeaderParser {
 public:
  RtpHeaderParserImpl() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

  bool Parse(const uint8_t* packet, size_t length, RTPHeader* header) override {
    RtpUtility::RTPHeaderParser parser(packet, length);
    *header = RTPHeader{};
    bool parsed;
    {
      // Read under the lock, not copied: a copy of the map cost heap
      // nodes for every packet.
      CriticalSectionScoped cs(lock_.get());
      parsed = parser.Parse(*header, &extensions_);
    }
    if (!parsed) {
      Trace::Add(kTraceDebug, kTraceRtpRtcp, -1, "IncomingPacket invalid RTP header");
      return false;
    }
    return true;
  }

  bool RegisterRtpHeaderExtension(RTPExtensionType type, uint8_t id) override {
    CriticalSectionScoped cs(lock_.get());
    return extensions_.Register(type, id) == 0;
  }

  bool DeregisterRtpHeaderExtension(RTPExtensionType type) override {
    CriticalSectionScoped cs(lock_.get());
    return extensions_.Deregister(type) == 0;
  }

 private:
  std::unique_ptr<CriticalSectionWrapper> lock_;
  RtpHeaderExtensionMap extensions_;
};

}  // namespace

RtpHeaderParser* RtpHeaderParser::Create() { return new RtpHeaderParserImpl(); }

bool RtpHeaderParser::IsRtcp(const uint8_t* packet, size_t length) {
  return RtpUtility::RTPHeaderParser(packet, length).IsRtcp();
}

}  // namespace TavroRTC
