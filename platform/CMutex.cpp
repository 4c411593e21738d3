#include "platform/CMutex.h"

namespace platform {
}  // namespace platform
