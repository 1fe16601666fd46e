#include "recorder.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "scripted_engine/scripted_engine.h"

namespace tavro {
namespace scripted {
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<RecordedCall> calls;
  uint64_t nextSeq = 1;
  std::string filePath;
  FILE* file = nullptr;
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder();  // outlives every engine thread
  return *recorder;
}

void Append(const char* kind, const std::string& name, const std::string& value,
            const std::string& via) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  RecordedCall call;
  call.seq = r.nextSeq++;
  call.kind = kind;
  call.name = name;
  call.value = value;
  call.via = via;
  if (r.file) {
    std::string line = "{\"seq\":" + std::to_string(call.seq) + ",\"kind\":" + JsonQuote(kind);
    if (call.kind == "param") {
      line += ",\"key\":" + JsonQuote(name) + ",\"value\":" + value;
    } else if (call.kind == "api") {
      line += ",\"name\":" + JsonQuote(name) + ",\"args\":" + value;
    } else {
      line += ",\"text\":" + JsonQuote(value);
    }
    line += ",\"via\":" + JsonQuote(via) + "}\n";
    std::fwrite(line.data(), 1, line.size(), r.file);
    std::fflush(r.file);  // an integration test may read it while the process runs
  }
  r.calls.push_back(std::move(call));
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "\"";
  return out;
}

void RecordParameter(const std::string& key, const std::string& valueJson, const std::string& via) {
  Append("param", key, valueJson, via);
}

void RecordApi(const std::string& name, const std::string& argsJson) {
  Append("api", name, argsJson.empty() ? "{}" : argsJson, name);
}

void RecordInvalidParameters(const std::string& text, const std::string& via) {
  Append("invalid_parameters", "", text, via);
}

void ReopenRecordFileFromEnvironment() {
  Recorder& r = TheRecorder();
  const char* env = std::getenv("TAVRO_SCRIPTED_ENGINE_RECORD_FILE");
  const std::string path = env ? env : "";
  std::lock_guard<std::mutex> lock(r.mutex);
  if (path == r.filePath) return;
  if (r.file) std::fclose(r.file);
  r.file = nullptr;
  r.filePath = path;
  if (!path.empty()) {
    r.file = std::fopen(path.c_str(), "a");
    if (!r.file) std::fprintf(stderr, "scripted engine: cannot open record file %s\n", path.c_str());
  }
}

std::vector<RecordedCall> recordedCalls() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.calls;
}

std::vector<std::pair<std::string, std::string>> recordedParameters() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const RecordedCall& call : recordedCalls()) {
    if (call.kind == "param") out.emplace_back(call.name, call.value);
  }
  return out;
}

void clearRecordedCalls() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.calls.clear();
}

}  // namespace scripted
}  // namespace tavro
