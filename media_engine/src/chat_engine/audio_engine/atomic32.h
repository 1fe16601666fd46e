// The counter lives with the platform primitives.
#pragma once

#include "system_wrappers/interface/atomic32.h"
