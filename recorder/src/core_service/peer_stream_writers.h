// The real per-user writers behind IPeerStreamHost::createMediaFile.
#pragma once

#include <memory>

#include "core_service/peer_stream_host.h"

namespace tavro {
namespace recording {

// Null when the writer cannot be made.
std::shared_ptr<IMediaFile> makeMediaFile(MediaFileKind kind, unsigned int uid,
                                          base::ConfigManager& cfg_mgr, CfgSetting& setting,
                                          mediaFileLocker& locker);

}  // namespace recording
}  // namespace tavro
