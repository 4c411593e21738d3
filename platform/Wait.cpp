#include "platform/Wait.h"

namespace platform {
}  // namespace platform
