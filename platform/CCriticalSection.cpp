#include "platform/CCriticalSection.h"

namespace platform {
}  // namespace platform
