#include "platform/CManualClock.h"

namespace platform {
}  // namespace platform
