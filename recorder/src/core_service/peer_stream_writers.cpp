#include "core_service/peer_stream_writers.h"

#include <new>

#include "core_service/legacy_codec/media_file.h"
#include "core_service/legacy_codec/media_file2.h"
#include "core_service/legacy_codec/media_file_legacy.h"

namespace tavro {
namespace recording {

std::shared_ptr<IMediaFile> makeMediaFile(MediaFileKind kind, unsigned int uid,
                                          base::ConfigManager& cfg_mgr, CfgSetting& setting,
                                          mediaFileLocker& locker) {
  try {
    switch (kind) {
      case MediaFileKind::kMediaFile:
        return std::make_shared<MediaFile>(uid, cfg_mgr, setting, locker);
      case MediaFileKind::kMediaFile2:
        return std::make_shared<MediaFile2>(uid, cfg_mgr, setting, locker);
      case MediaFileKind::kLegacyMediaFile:
        return std::make_shared<LegacyMediaFile>(uid, cfg_mgr, setting, locker);
    }
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

}  // namespace recording
}  // namespace tavro
