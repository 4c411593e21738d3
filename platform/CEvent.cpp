#include "platform/CEvent.h"

namespace platform {
}  // namespace platform
