#include "platform/CFdNotifier.h"

namespace platform {
}  // namespace platform
