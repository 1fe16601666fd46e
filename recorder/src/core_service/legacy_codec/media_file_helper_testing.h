// Test-only: forgets the names handed out so far, so a test that restarts a
// fake clock gets the same names again.
#pragma once

namespace tavro {
namespace recording {

void resetRecordingFileNamesForTesting();

}  // namespace recording
}  // namespace tavro
