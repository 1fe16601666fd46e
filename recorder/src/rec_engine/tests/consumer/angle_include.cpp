// The headers as a customer also names them: under the package's folder.
#include <tavro/IRecordingEngine.h>

int sdk_config_idle_limit() { return tavro::recording::RecordingConfig().idleLimitSec; }
