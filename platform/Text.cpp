#include "platform/Text.h"

namespace platform {
}  // namespace platform
