// Repairs the MP4 files of one directory on a worker thread, one file after
// the other, from the ".ts" file beside each one that cannot be opened.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <thread>

#include "cloud_application_library/avcodec/avapp/remux/iremux_app.h"
#include "cloud_application_library/avcodec/nodes/idemuxer.h"
#include "cloud_application_library/avcodec/nodes/imuxer.h"

namespace tavro {
namespace avcodec {

class SimpleRemuxer : public IRemuxApp {
 public:
  explicit SimpleRemuxer(const RemuxAppConfig& config);
  ~SimpleRemuxer() override;

  // 0, or -10020 with nothing to process.
  int32_t start() override;
  // Waits for the worker. A paced run ends after the file in progress (which
  // is finished without pauses); a full-speed run finishes its whole list.
  int32_t stop() override;
  int32_t reserved1() override { return 0; }
  int32_t reserved2() override { return 0; }
  void reserved3() override {}
  int32_t pushMediaPacket(const MediaPacket*) override { return 0; }

  // Full paths of the files still to process; for the owner between runs.
  const std::list<std::string>& fileList() const { return file_list_; }

 private:
  int32_t parseFilePath(const char* path);
  std::string convertToTSFileName(const std::string& name);
  // Written to since this object was made: a recorder of this run owns it.
  bool changedSinceCreation(const std::string& path) const;
  void repair(const std::string& path);
  // A WebM a killed writer left has no duration and no cues: it is copied
  // into a new file whose close writes both, which then takes its place.
  void repairWebm(const std::string& path);
  void run();

  RemuxAppConfig remux_config_;
  std::string dir_path_;
  std::list<std::string> file_list_;
  std::thread worker_;
  IDemuxer* demuxer_ = nullptr;
  IMuxer* muxer_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  std::atomic<int> pause_ms_{0};
  timespec created_{};
};

}  // namespace avcodec
}  // namespace tavro
