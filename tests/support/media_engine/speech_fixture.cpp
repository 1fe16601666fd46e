#include "media_engine/speech_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tavro {
namespace me_test {

namespace {

constexpr char kSentence[] =
    "The quick brown fox jumps over the lazy dog, while seven bright voices sing "
    "a gentle song about the river.";

bool runQuiet(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool SpeechToolsAvailable() {
  return runQuiet("command -v espeak-ng") && runQuiet("command -v sox");
}

std::vector<int16_t> GenerateSpeech(int sample_rate, int channels) {
  std::vector<int16_t> pcm;
  char dir_template[] = "/tmp/tavro_speech_XXXXXX";
  if (!mkdtemp(dir_template)) return pcm;
  const std::filesystem::path dir(dir_template);
  const std::string wav = (dir / "speech.wav").string();
  const std::string raw = (dir / "speech.raw").string();
  const bool ok =
      runQuiet("espeak-ng -w '" + wav + "' '" + kSentence + "'") &&
      runQuiet("sox '" + wav + "' -t raw -e signed-integer -b 16 -L -c " +
               std::to_string(channels) + " '" + raw + "' rate -h " + std::to_string(sample_rate));
  if (ok) {
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pcm.resize(bytes.size() / 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
      const auto lo = static_cast<uint8_t>(bytes[2 * i]);
      const auto hi = static_cast<uint8_t>(bytes[2 * i + 1]);
      pcm[i] = static_cast<int16_t>(lo | (hi << 8));
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return pcm;
}

int FindDelay(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
              int max_delay) {
  int best = 0;
  double best_score = -2.0;
  for (int d = 0; d <= max_delay; ++d) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < reference.size() && i + d < decoded.size(); ++i) {
      const double x = reference[i];
      const double y = decoded[i + d];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    if (xx <= 0 || yy <= 0) continue;
    const double score = xy / std::sqrt(xx * yy);
    if (score > best_score) {
      best_score = score;
      best = d;
    }
  }
  return best;
}

double SegmentalSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                    int delay, int segment) {
  // -50 dBFS of a full-scale sine, as mean energy per sample.
  const double quiet = 32768.0 * 32768.0 / 2.0 * std::pow(10.0, -5.0);
  double sum = 0;
  int count = 0;
  for (size_t start = 0; start + segment <= reference.size(); start += segment) {
    if (start + segment + delay > decoded.size()) break;
    double signal = 0, noise = 0;
    for (int i = 0; i < segment; ++i) {
      const double x = reference[start + i];
      const double e = x - decoded[start + i + delay];
      signal += x * x;
      noise += e * e;
    }
    if (signal / segment < quiet) continue;
    double snr = noise > 0 ? 10.0 * std::log10(signal / noise) : 35.0;
    snr = std::clamp(snr, -10.0, 35.0);
    sum += snr;
    ++count;
  }
  return count ? sum / count : -100.0;
}

double LevelDbfs(const std::vector<int16_t>& pcm, size_t begin, size_t end) {
  double energy = 0;
  end = std::min(end, pcm.size());
  if (begin >= end) return -200.0;
  for (size_t i = begin; i < end; ++i) energy += static_cast<double>(pcm[i]) * pcm[i];
  const double rms = std::sqrt(energy / static_cast<double>(end - begin));
  return 20.0 * std::log10(rms * std::sqrt(2.0) / 32768.0 + 1e-12);
}

}  // namespace me_test
}  // namespace tavro
