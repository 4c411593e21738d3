#include "platform/ThisThread.h"

namespace platform {
}  // namespace platform
