// What receivers send back about our video: feedback packets, the intra
// request feature they can turn off, and the large-group call mode.
#include <string>

#include "chat_engine/video_engine/video_engine.h"
#include "chat_engine/participant/participant_table.h"
#include "modules/vbfec/bc_manager.h"
#include "system_wrappers/interface/trace.h"

namespace tavro {
namespace media {

int VideoEngine::receiveVideoFeedbackPacket(int type, unsigned int uid, const uint8_t* data,
                                            int length) {
  // The evp family carries its feedback inside its own back-channel packets.
  if (!standardMode()) return 0;
  switch (type) {
    case 1:
    case 4:
    case 5:
      if (bc_manager_ && data && length > 0) {
        bc_manager_->ProcessIncomingMessage(uid, data, length, false, type);
        answerIntraRequest(uid);
      }
      break;
    case 3:
      RequestEncodeKeyFrame();
      break;
    case 2:
      forceRsFec(false);
      disableIntraRequest();
      break;
    case 6:
      if (data && length >= 1 && data[0] == 1) requestLowStream(uid, 1);
      break;
    default:
      break;
  }
  return 0;
}

void VideoEngine::disableIntraRequest() {
  if (!intra_request_.exchange(false)) return;
  trace(TavroRTC::kTraceStateInfo, "Disable Intra Request feature, use periodic key frame");
  int width = codec_width_, height = codec_height_;
  if (sharing()) {
    // A share is coded at its capture size.
    const ScreenSettings screen = screenSettings();
    width = screen.width;
    height = screen.height;
    normaliseCaptureSize(&width, &height);
  }
  queueSetCodec(codec_index_, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

int VideoEngine::setLargeGroupVideoCallMode(bool on) {
  trace(TavroRTC::kTraceStateInfo, "Large group video call mode: %d", on ? 1 : 0);
  auto_stream_assignment_ = !on;
  large_group_ = on;
  return 0;
}

std::string VideoEngine::getUsersVideoReport() {
  std::string report;
  usersReport(report);
  return report;
}

int VideoEngine::selectRemoteStream(unsigned int uid, int streamType) {
  if (static_cast<unsigned>(streamType) > 1) return -22;
  const int mode = engineMode();
  if (mode == 1) {
    table_.SetRequestedStreamType(uid, streamType);
    return 0;
  }
  if (mode != 0) return -22;
  if (IVideoListener* l = listener_) l->switchVideoStream(uid, streamType);
  return 0;
}

}  // namespace media
}  // namespace tavro
