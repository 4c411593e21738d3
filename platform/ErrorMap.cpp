#include "platform/ErrorMap.h"

namespace platform {
}  // namespace platform
