#include "platform/CThread.h"

namespace platform {
}  // namespace platform
