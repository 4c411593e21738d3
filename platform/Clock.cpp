#include "platform/Clock.h"

namespace platform {
}  // namespace platform
