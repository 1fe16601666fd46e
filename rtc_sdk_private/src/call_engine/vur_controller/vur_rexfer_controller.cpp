#include "rtc_sdk_private/src/call_engine/vur_controller/vur_rexfer_controller.h"

#include "rtc_sdk_private/src/call_engine/vur_controller/vur_client.h"
#include "rtc_sdk_private/src/paced_sender/paced_sender.h"

namespace tavro {
namespace rtc {

namespace {

class VurRexferLink : public pacing::IRexferLink {
 public:
  VurRexferLink(VurClient& link, IVurCall& call) : link_(link), call_(call) {}
  bool SendRexferPacket(protocol::PVideo4RexferRes& answer, uint32_t) override {
    return link_.SendRexferPacket(answer, call_.uid());
  }
  uint64_t rexferVideoBytes() const override { return link_.rexferVideoBytes(); }
  uint64_t rexferAudioBytes() const override { return link_.rexferAudioBytes(); }
  int linkId() const override { return link_.linkId(); }
  uint32_t cid() const override { return call_.cid(); }
  uint32_t uid() const override { return call_.uid(); }

 private:
  VurClient& link_;
  IVurCall& call_;
};

class VurRexferController : public IVideoRexferController {
 public:
  VurRexferController(VurClient& link, IVurCall& call, CallContext& cc, bool paced)
      : link_(link, call), controller_(&link_, cc, paced) {}
  void Process() override { controller_.Process(); }
  void UpdateBitrate(int bitsPerSecond, bool boost) override { controller_.UpdateBitrate(bitsPerSecond, boost); }
  void onVideoRexferReq4(protocol::PVideoRexferReq4& req) override { controller_.onVideoRexferReq4(req); }

 private:
  VurRexferLink link_;
  pacing::RexferController controller_;
};

}  // namespace

std::unique_ptr<IVideoRexferController> makeVurRexferController(VurClient& link, IVurCall& call, CallContext& cc,
                                                                bool paced) {
  return std::unique_ptr<IVideoRexferController>(new VurRexferController(link, call, cc, paced));
}

}  // namespace rtc
}  // namespace tavro
