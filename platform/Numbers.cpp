#include "platform/Numbers.h"

namespace platform {
}  // namespace platform
