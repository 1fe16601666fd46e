// createTavroRtcEngine() of the scripted engine and the test hooks around it.
#include <cstdio>
#include <mutex>

#include "IRtcEngine.h"
#include "engine_core.h"
#include "recorder.h"
#include "scripted_engine/scripted_engine.h"
#include "scripted_rtc_engine.h"

namespace tavro {
namespace scripted {
namespace {

std::mutex g_nextMutex;
std::unique_ptr<Script> g_nextScript;
std::shared_ptr<ScriptedClock> g_nextClock;

ScriptedRtcEngine* AsScripted(tavro::rtc::IRtcEngine* engine) {
  return dynamic_cast<ScriptedRtcEngine*>(engine);
}

}  // namespace

void setNextScript(const Script& script) {
  std::lock_guard<std::mutex> lock(g_nextMutex);
  g_nextScript.reset(new Script(script));
}

void setNextClock(std::shared_ptr<ScriptedClock> clock) {
  std::lock_guard<std::mutex> lock(g_nextMutex);
  g_nextClock = std::move(clock);
}

bool settle(tavro::rtc::IRtcEngine* engine, int timeoutMs) {
  ScriptedRtcEngine* scripted = AsScripted(engine);
  return scripted && scripted->core().settle(timeoutMs);
}

int64_t scriptedNowMs(tavro::rtc::IRtcEngine* engine) {
  ScriptedRtcEngine* scripted = AsScripted(engine);
  return scripted ? scripted->core().nowMs() : -1;
}

}  // namespace scripted
}  // namespace tavro

extern "C" tavro::rtc::IRtcEngine* createTavroRtcEngine() {
  using namespace tavro::scripted;
  ReopenRecordFileFromEnvironment();
  Script script;
  std::shared_ptr<ScriptedClock> clock;
  {
    std::lock_guard<std::mutex> lock(g_nextMutex);
    if (g_nextScript) {
      script = *g_nextScript;
      g_nextScript.reset();
    } else {
      std::string error;
      if (!loadScriptFromEnvironment(&script, &error)) {
        std::fprintf(stderr, "scripted engine: %s\n", error.c_str());
        RecordApi("createTavroRtcEngine", "{\"error\":" + JsonQuote(error) + "}");
        return nullptr;
      }
    }
    clock = std::move(g_nextClock);
    g_nextClock.reset();
  }
  RecordApi("createTavroRtcEngine", "{}");
  if (script.failCreate) return nullptr;
  if (!clock) clock = std::make_shared<RealClock>(script.speed);
  return new ScriptedRtcEngine(std::make_shared<EngineCore>(script, std::move(clock)));
}

// libx265 keeps a few small blocks of every encoder it opens; they are not
// ours to free. Weak, so that a program with suppressions of its own wins.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}
