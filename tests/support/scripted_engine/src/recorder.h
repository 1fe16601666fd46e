// Process-wide record of everything the scripted engines were asked.
#ifndef TAVRO_TESTS_SCRIPTED_ENGINE_RECORDER_H
#define TAVRO_TESTS_SCRIPTED_ENGINE_RECORDER_H

#include <string>

namespace tavro {
namespace scripted {

// JSON text of a string, with quotes and escapes.
std::string JsonQuote(const std::string& text);

void RecordParameter(const std::string& key, const std::string& valueJson, const std::string& via);
void RecordApi(const std::string& name, const std::string& argsJson);
void RecordInvalidParameters(const std::string& text, const std::string& via);
// Follows TAVRO_SCRIPTED_ENGINE_RECORD_FILE; called when an engine is made.
void ReopenRecordFileFromEnvironment();

}  // namespace scripted
}  // namespace tavro

#endif  // TAVRO_TESTS_SCRIPTED_ENGINE_RECORDER_H
