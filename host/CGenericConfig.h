#pragma once
// The host's settings value "Generic Config Data v1.00": an array of value handles whose element 0 is
// that header text, followed by one name and one value per setting. Converts between it and the
// settings of a settings file.

#include "host/CSettingsFile.h"
#include "morvel/morvel.h"

#include <string>
#include <vector>

class CGenericConfig {
public:
    static constexpr const char* kHeader = "Generic Config Data v1.00";

    // A new settings value holding the settings in the given order (one reference for the caller);
    // the null handle with a reason when the value library refuses.
    static HVALUE Build(const std::vector<SSetting>& settings, std::string& error);
    // Fills an existing value (replacing its contents) with the settings.
    static bool Write(HVALUE value, const std::vector<SSetting>& settings, std::string& error);

    // Reads a settings value. A pair whose name is not a text is skipped and a name given twice keeps
    // its later value, as the driver reads it. False with a reason when the value is not a settings
    // value, or a setting has a name or a type that a settings file cannot hold (lists, arrays,
    // times, nested values).
    static bool Read(HVALUE value, std::vector<SSetting>& settings, std::string& error);

    // One value as a settings value element, and back.
    static bool SetElement(HVALUE element, const SSettingValue& value);
    static bool GetElement(HVALUE element, SSettingValue& value, std::string& error);
};
