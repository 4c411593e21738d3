#include "platform/CMessageQueue.h"

namespace platform {
}  // namespace platform
