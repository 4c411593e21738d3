#pragma once
// The driver's setup property sheet: the protocol's pages, then the kit's five channel pages, over
// the settings store being edited. It installs itself as the instance's sheet runner when the
// library loads.

#include "kit/CIOFactory.h"
#include "kit/IOCom.h"

#include <string>

class CSetupSheet {
public:
    // The title of the sheet for caption: "<caption> (Talvik v2.0.39)".
    static std::string Title(const char* caption);
    // S_OK for OK; E_POINTER without a caption; E_FAIL for Cancel or a sheet that cannot be shown
    // (with a log line).
    static HRESULT Run(CIOFactory& factory, IOWindowHandle parent, const char* caption, CConfigData& store);
};
