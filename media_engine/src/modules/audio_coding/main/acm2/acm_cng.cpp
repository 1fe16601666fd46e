#include "acm_cng.h"

#include "common_audio/cng/include/cng.h"

namespace TavroRTC {
namespace acm2 {

ACMCodecCn::~ACMCodecCn() {
  if (encoder_inst_) TavroRtcCng_FreeEncoderInstance(encoder_inst_);
}

int16_t ACMCodecCn::InternalCreateEncoder() {
  if (TavroRtcCng_CreateEncoderInstance(&encoder_inst_) < 0) {
    encoder_inst_ = nullptr;
    return -1;
  }
  return 0;
}

void ACMCodecCn::DropEncoderSafe() {
  if (encoder_inst_) TavroRtcCng_FreeEncoderInstance(encoder_inst_);
  encoder_inst_ = nullptr;
  encoder_exist_ = false;
  encoder_initialized_ = false;
}

void ACMCodecCn::DestructEncoderInstSafe(void* inst) {
  TavroRtcCng_FreeEncoderInstance(static_cast<TavroRtcCngEncoderInstance*>(inst));
  if (inst == encoder_inst_) encoder_inst_ = nullptr;
}

}  // namespace acm2
}  // namespace TavroRTC
