// The one export of libpelorin-ui-qt.so: the backend for the driver's interface version.

#include "ui/qt/CQtBackend.h"

extern "C" __attribute__((visibility("default"))) pelorin_ui::IUiBackend* PelorinUiBackendEntry_v1(int abiVersion)
{
    if (abiVersion != pelorin_ui::kUiAbiVersion) return nullptr;
    static CQtBackend backend;
    return &backend;
}
