// The codec sub-interface over the coding module: the codec table, the send
// codec and its checks, VAD/DTX, redundant coding, own-stream recording.
#include <strings.h>

#include "ICMFile.h"
#include "chat_engine/audio_engine/audio_engine_impl.h"
#include "system_wrappers/interface/trace.h"

namespace TavroRTC {

namespace {

bool NameIs(const CodecInst& codec, const char* name) { return strcasecmp(codec.plname, name) == 0; }

// Interface and coding-module packet sizes of SILK, per rate.
struct SilkSizes {
  int rate;
  int interfaceSize[3];
  int moduleSize[3];
};
constexpr SilkSizes kSilkSizes[] = {{12000, {240, 480, 720}, {320, 640, 960}},
                                    {24000, {480, 960, 1440}, {640, 1280, 1920}}};

CodecInst ConvertSilk(const CodecInst& codec, bool toModule) {
  CodecInst out = codec;
  if (!NameIs(codec, "SILK") && !NameIs(codec, "SILKWB")) return out;
  for (const auto& row : kSilkSizes) {
    if (row.rate != codec.plfreq) continue;
    const int* from = toModule ? row.interfaceSize : row.moduleSize;
    const int* to = toModule ? row.moduleSize : row.interfaceSize;
    for (int i = 0; i < 3; ++i)
      if (codec.pacsize == from[i]) out.pacsize = to[i];
  }
  return out;
}

}  // namespace

CodecInst ChECodecImpl::ToModuleForm(const CodecInst& codec) { return ConvertSilk(codec, true); }
CodecInst ChECodecImpl::ToInterfaceForm(const CodecInst& codec) { return ConvertSilk(codec, false); }

ChECodecImpl::ChECodecImpl(EngineSharedData* shared) : shared_(shared) {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(), "ChECodecImpl() - ctor");
}

ChECodecImpl::~ChECodecImpl() {
  Trace::Add(kTraceMemory, kTraceVoice, shared_->instanceId(), "~ChECodecImpl() - dtor");
}

bool ChECodecImpl::Ready(const char* name) {
  if (shared_->statistics().Initialized() && shared_->codingModule()) return true;
  shared_->SetLastError(8026, kTraceError, name);
  return false;
}

int ChECodecImpl::Fail(int error, const char* message) {
  shared_->SetLastError(error, kTraceError, message);
  return -1;
}

#define TRACE_API(...) \
  Trace::Add(kTraceApiCall, kTraceVoice, shared_->instanceId(), __VA_ARGS__)

int ChECodecImpl::NumOfCodecs() {
  TRACE_API("NumOfCodecs()");
  EngineCodingModule* acm = shared_->codingModule();
  if (!acm) return -1;
  const int n = acm->NumberOfCodecs();
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(), "NumOfCodecs() => %u",
             static_cast<unsigned>(n));
  return n;
}

int ChECodecImpl::GetCodec(int index, CodecInst& codec) {
  TRACE_API("GetCodec(index=%d, codec=?)", index);
  EngineCodingModule* acm = shared_->codingModule();
  CodecInst entry{};
  if (!acm || index < 0 || index >= acm->NumberOfCodecs() || acm->Codec(index, &entry) != 0)
    return Fail(8004, "GetCodec() invalid index");
  codec = ToInterfaceForm(entry);
  return 0;
}

int ChECodecImpl::SetSendCodec(const CodecInst& given) {
  const CodecInst codec = ToModuleForm(given);
  TRACE_API("SetSendCodec(codec)");
  EngineCodingModule* acm = shared_->codingModule();
  if (!shared_->statistics().Initialized() || !acm) return -1;
  if (NameIs(codec, "L16") && codec.pacsize >= 960)
    return Fail(8005, "SetSendCodec() invalid L16 packet size");
  if (NameIs(codec, "CN") || NameIs(codec, "TELEPHONE-EVENT") || NameIs(codec, "RED"))
    return Fail(8005, "SetSendCodec() invalid codec name");
  if (codec.channels != 1 && codec.channels != 2)
    return Fail(8005, "SetSendCodec() invalid number of channels");
  if (!acm->IsValidCodec(codec)) return Fail(8005, "SetSendCodec() invalid codec");
  if (acm->RegisterSendCodec(codec) != 0) {
    Trace::Add(kTraceError, kTraceVoice, shared_->instanceId(),
               "SetSendCodec() failed to register codec to ACM");
    return -1;
  }
  return 0;
}

int ChECodecImpl::GetSendCodec(CodecInst& codec) {
  TRACE_API("GetSendCodec(codec=?)");
  if (!Ready("GetSendCodec")) return -1;
  CodecInst sent{};
  if (shared_->codingModule()->SendCodec(&sent) != 0)
    return Fail(8110, "GetSendCodec() failed to get send codec");
  codec = ToInterfaceForm(sent);
  return 0;
}

int ChECodecImpl::GetRecCodec(CodecInst& codec) {
  TRACE_API("GetRecCodec(codec=?)");
  if (!Ready("GetRecCodec")) return -1;
  CodecInst received{};
  if (shared_->codingModule()->ReceiveCodec(&received) != 0)
    return Fail(8111, "GetRecCodec() failed to get received codec");
  codec = ToInterfaceForm(received);
  Trace::Add(kTraceStateInfo, kTraceVoice, shared_->instanceId(),
             "GetRecCodec() => plname=%s, pacsize=%d, plfreq=%d, channels=%d, rate=%d",
             codec.plname, codec.pacsize, codec.plfreq, codec.channels, codec.rate);
  return 0;
}

int ChECodecImpl::SetVADStatus(bool enable, int mode, bool disableDTX) {
  TRACE_API("SetVADStatus(enable=%i, mode=%i, disableDTX=%i)", enable ? 1 : 0, mode,
            disableDTX ? 1 : 0);
  if (!Ready("SetVADStatus")) return -1;
  const int vadMode = mode >= 1 && mode <= 3 ? mode : 0;
  if (shared_->codingModule()->SetVAD(enable && !disableDTX, enable, vadMode) != 0)
    return Fail(10027, "SetVADStatus() failed to set VAD");
  return 0;
}

int ChECodecImpl::GetVADStatus(bool& enabled, int& mode, bool& disabledDTX) {
  TRACE_API("GetVADStatus");
  if (!Ready("GetVADStatus")) return -1;
  bool dtx = false;
  bool vad = false;
  int vadMode = 0;
  if (shared_->codingModule()->VAD(&dtx, &vad, &vadMode) != 0)
    return Fail(10027, "GetVADStatus() failed to get VAD status");
  disabledDTX = !dtx;
  enabled = vad;
  if (vadMode >= 0 && vadMode <= 3) mode = vadMode;
  return 0;
}

int ChECodecImpl::SetDtxMode(int mode) {
  TRACE_API("SetDtxMode(mode=%i)", mode);
  if (!Ready("SetDtxMode")) return -1;
  if (shared_->codingModule()->SetDtxMode(mode) != 0)
    return Fail(10027, "SetDtxMode() failed to set Dtx Mode");
  return 0;
}

int ChECodecImpl::SetREDStatus(bool enable) {
  EngineCodingModule* acm = shared_->codingModule();
  return acm ? acm->SetREDStatus(enable) : -1;
}

int ChECodecImpl::GetREDStatus(bool& enabled) {
  EngineCodingModule* acm = shared_->codingModule();
  enabled = acm && acm->REDStatus();
  return enabled ? 1 : 0;
}

// Without a recorded-stream object there is nothing to start or stop.
int ChECodecImpl::StartAudioFileRecord() {
  ICMFile* file = shared_->ownStreamFile();
  return file ? file->startAudioRecord() : 0;
}

int ChECodecImpl::StopAudioFileRecord() {
  ICMFile* file = shared_->ownStreamFile();
  return file ? file->stopAudioRecord() : 0;
}

#undef TRACE_API

}  // namespace TavroRTC
