#include "platform/CSystemClock.h"

namespace platform {
}  // namespace platform
