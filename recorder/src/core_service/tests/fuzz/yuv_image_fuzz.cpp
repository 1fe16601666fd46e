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
#include "tests/support/fuzz/fuzz_folder.h"

namespace {

tavro::fuzz::Folder* g_folder = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = new tavro::fuzz::Folder("yuv_fuzz");
  std::atexit([] { delete g_folder; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = g_folder->write("bg.yuv", data, size);
  tavro::recording::yuv_image image(nullptr);
  if (!image.load_yuv_file(path.c_str())) return 0;
  const uint64_t w = image.width();
  const uint64_t h = image.height();
  using tavro::recording::yuv_image;
  if (w == 0 || h == 0 || w > yuv_image::kMaxSide || h > yuv_image::kMaxSide) std::abort();
  if (size < yuv_image::kDataOffset + w * h) std::abort();  // the luma plane at least
  return 0;
}
