// SEI layout texts come from another participant's stream: any bytes. Both
// forms (customised JSON and tulo) are decoded without crashing; a refused
// text changes no layout state; an accepted one gives regions inside the
// canvas, and a canvas is drawn from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core_service/rtmp_renderer.h"
#include "core_service/video_frame.h"

namespace {

using tavro::recording::user_view;

class Host : public tavro::recording::IRtmpRendererHost {
 public:
  bool engine_debug_on() const override { return false; }
  bool has_user_media() const override { return true; }
  void set_user_media() override {}
  int32_t pcm_sample_rate() const override { return 0; }
  bool isVideoSubscribed(uint32_t) override { return true; }
  bool push_packet(std::unique_ptr<tavro::base::packet>) override { return true; }
};

struct State {
  std::vector<user_view> regions;
  uint32_t color;
  bool keep_last;
};

State state(const tavro::recording::rtmp_renderer& r) {
  return {r.regions(), r.background_color(), r.keep_last_frame()};
}

bool same(const State& a, const State& b) {
  if (a.color != b.color || a.keep_last != b.keep_last || a.regions.size() != b.regions.size()) {
    return false;
  }
  for (size_t i = 0; i < a.regions.size(); ++i) {
    const user_view& x = a.regions[i];
    const user_view& y = b.regions[i];
    if (x.uid != y.uid || x.x != y.x || x.y != y.y || x.width != y.width || x.height != y.height ||
        x.mode != y.mode) {
      return false;
    }
  }
  return true;
}

bool inside(double v) { return v >= 0 && v <= 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Host host;
  static tavro::recording::rtmp_renderer renderer(nullptr, &host, "/nonexistent", 0);
  static bool ready = false;
  if (!ready) {
    renderer.set_mix(true);
    renderer.set_canvas_dimension(64, 36);
    ready = true;
  }
  const State before = state(renderer);
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!renderer.on_decoded_SEI(text)) {
    if (!same(before, state(renderer))) std::abort();
    return 0;
  }
  for (const user_view& v : renderer.regions()) {
    if (!inside(v.x) || !inside(v.y) || !inside(v.width) || !inside(v.height)) std::abort();
  }
  tavro::recording::video_frame canvas(64, 36);
  renderer.customized_frame(canvas);
  return 0;
}
