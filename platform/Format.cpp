#include "platform/Format.h"

namespace platform {
}  // namespace platform
