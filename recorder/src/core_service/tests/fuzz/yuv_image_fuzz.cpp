// Raw YUV image files (backgrounds) are the customer's files: any bytes. A
// header never makes the reader allocate or read past the file; a picture
// is accepted only with sides in range and its planes all in the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core_service/yuv_image.h"

namespace {

std::string g_path;

void remove_dir() {
  std::remove(g_path.c_str());
  ::rmdir(g_path.substr(0, g_path.rfind('/')).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char shm[] = "/dev/shm/yuv_fuzz_XXXXXX";
  char tmp[] = "/tmp/yuv_fuzz_XXXXXX";
  const char* dir = ::mkdtemp(shm);
  if (dir == nullptr) dir = ::mkdtemp(tmp);
  if (dir == nullptr) std::abort();
  g_path = std::string(dir) + "/bg.yuv";
  std::atexit(remove_dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  tavro::recording::yuv_image image(nullptr);
  if (!image.load_yuv_file(g_path.c_str())) return 0;
  const uint64_t w = image.width();
  const uint64_t h = image.height();
  using tavro::recording::yuv_image;
  if (w == 0 || h == 0 || w > yuv_image::kMaxSide || h > yuv_image::kMaxSide) std::abort();
  if (size < yuv_image::kDataOffset + w * h) std::abort();  // the luma plane at least
  return 0;
}
