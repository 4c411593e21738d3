/*
 * Translates between a list of settings and one array value laid out as header, name, value, name,
 * value and so on. Build creates the value and lets Write fill it, while Read checks the header
 * and walks the pairs back into a list; SetElement and GetElement handle the single values in
 * between. Write and Read collect their result aside and hand it over at the end, so an error does
 * not leave a half-converted result.
 */
#include "host/CGenericConfig.h"

#include "kit/ReleaseHeldHVALUE.h"

#include <cstring>

// The integer must already fit its declared type, because the casts narrow without a check: 300
// stored as U8 would become 44. A type outside the enumeration gives false.
bool CGenericConfig::SetElement(HVALUE element, const SSettingValue& value)
{
    switch (value.type) {
    case ESettingType::Null: return hvClear(element);
    case ESettingType::I8: return hvSetI8(element, static_cast<std::int8_t>(value.integer));
    case ESettingType::U8: return hvSetU8(element, static_cast<std::uint8_t>(value.integer));
    case ESettingType::I16: return hvSetI16(element, static_cast<std::int16_t>(value.integer));
    case ESettingType::U16: return hvSetU16(element, static_cast<std::uint16_t>(value.integer));
    case ESettingType::I32: return hvSetI32(element, static_cast<std::int32_t>(value.integer));
    case ESettingType::U32: return hvSetU32(element, static_cast<std::uint32_t>(value.integer));
    case ESettingType::R32: return hvSetR32(element, static_cast<float>(value.real));
    case ESettingType::R64: return hvSetR64(element, value.real);
    case ESettingType::Text: return hvSetSTR(element, value.text.c_str());
    }
    return false;
}

// Reads the element by its own type, so the width survives the round trip. On false, value may
// already have been overwritten for a numeric type.
bool CGenericConfig::GetElement(HVALUE element, SSettingValue& value, std::string& error)
{
    const std::uint32_t type = hvGetType(element);
    bool ok = false;
    switch (type) {
    case MORVEL_TYPE_NULL: value = SSettingValue{}; return true;
    case MORVEL_TYPE_I8:
    case MORVEL_TYPE_I16:
    case MORVEL_TYPE_I32: {
        std::int32_t n = 0;
        ok = hvGetI32(element, &n);
        // The cast works only while the ESettingType numbers equal the MORVEL_TYPE codes; the same
        // holds for the unsigned and real cases below.
        value = SSettingValue::Integer(static_cast<ESettingType>(type), n);
        break;
    }
    case MORVEL_TYPE_U8:
    case MORVEL_TYPE_U16:
    case MORVEL_TYPE_U32: {
        std::uint32_t n = 0;
        ok = hvGetU32(element, &n);
        value = SSettingValue::Integer(static_cast<ESettingType>(type), n);
        break;
    }
    case MORVEL_TYPE_R32:
    case MORVEL_TYPE_R64: {
        double d = 0.0;
        if (type == MORVEL_TYPE_R32) {
            float f = 0.0f;
            ok = hvGetR32(element, &f);
            // Widening a float to double is exact, so SetElement's later cast back to float gives
            // the same number.
            d = f;
        } else {
            ok = hvGetR64(element, &d);
        }
        value = SSettingValue::Real(static_cast<ESettingType>(type), d);
        break;
    }
    case MORVEL_TYPE_STR: {
        const char* text = nullptr;
        ok = hvGetSTR(element, &text);
        // The text is used only after a successful read, since the pointer may still be null
        // otherwise.
        if (ok) value = SSettingValue::Text(text);
        break;
    }
    default:
        error = "a value of type " + std::to_string(type) + " (a settings file holds numbers, texts and null)";
        return false;
    }
    if (!ok) error = "a value of type " + std::to_string(type) + " that cannot be read";
    return ok;
}

bool CGenericConfig::Write(HVALUE value, const std::vector<SSetting>& settings, std::string& error)
{
    // One header plus two elements per setting: three settings need 7 elements. The limit is
    // tested on the wide count before it is cut to 32 bits for the library.
    const std::size_t count = 2 * settings.size() + 1;
    if (count > MORVEL_MAX_COUNT) {
        error = "too many settings";
        return false;
    }
    // Build into a fresh value, so that a failure leaves the given one as it was.
    ReleaseHeldHVALUE fresh(hvCreate());
    if (!fresh || !hvSetArray(fresh.Get(), MORVEL_TYPE_ARRAY_HVAL, static_cast<std::uint32_t>(count)) ||
        !hvSetAtSTR(fresh.Get(), 0, kHeader)) {
        error = "the value library refused the settings value";
        return false;
    }
    for (std::size_t k = 0; k < settings.size(); ++k) {
        // Setting k has its name at 2k+1 and its value at 2k+2, so the second setting (k = 1)
        // takes elements 3 and 4.
        const auto nameIndex = static_cast<std::uint32_t>(2 * k + 1);
        HVALUE element = 0;
        bool ok = hvSetAtSTR(fresh.Get(), nameIndex, settings[k].name.c_str()) &&
                  hvGetAtHVALUE(fresh.Get(), nameIndex + 1, &element);
        // SetElement writes into the array through this handle, and held gives it back at the end
        // of each round. If the name could not be stored, element is still the null handle.
        ReleaseHeldHVALUE held(element);
        if (!ok || !SetElement(element, settings[k].value)) {
            error = "the value library refused the setting " + settings[k].name;
            return false;
        }
    }
    if (!hvCopyFrom(value, fresh.Get())) {
        error = "the value library refused the settings value";
        return false;
    }
    return true;
}

HVALUE CGenericConfig::Build(const std::vector<SSetting>& settings, std::string& error)
{
    ReleaseHeldHVALUE value(hvCreate());
    if (!value) {
        error = "the value library gave no value";
        return 0;
    }
    if (!Write(value.Get(), settings, error)) return 0;
    // Detach passes the reference to the caller; without it the local holder would release the
    // value on return.
    return value.Detach();
}

bool CGenericConfig::Read(HVALUE value, std::vector<SSetting>& settings, std::string& error)
{
    settings.clear();
    const char* header = nullptr;
    // The tests run in this order because element 0 can be fetched as a text only from an array
    // with at least one element. The header must match exactly, including case.
    if (hvGetType(value) != MORVEL_TYPE_ARRAY_HVAL || hvGetCount(value) < 1 || !hvGetAtSTR(value, 0, &header) ||
        std::strcmp(header, kHeader) != 0) {
        error = std::string("not a \"") + kHeader + "\" value";
        return false;
    }
    const std::uint32_t count = hvGetCount(value);
    std::vector<SSetting> out;
    // Both halves of a pair must exist: with a count of 4, elements 1 and 2 form a pair and the
    // lone element 3 is ignored.
    for (std::uint32_t i = 1; i + 1 < count; i += 2) {
        const char* name = nullptr;
        if (!hvGetAtSTR(value, i, &name)) continue;
        std::string nameText = name; // copy at once: the lent text lives only until the value changes
        HVALUE element = 0;
        // A value that cannot be fetched drops its pair silently, whereas an unsuitable name or
        // type below fails the whole read.
        if (!hvGetAtHVALUE(value, i + 1, &element)) continue;
        ReleaseHeldHVALUE held(element);
        if (!CSettingsFile::IsValidName(nameText)) {
            error = "the setting name \"" + nameText + "\" cannot be written to a settings file";
            return false;
        }
        SSetting s;
        s.name = nameText;
        std::string why;
        if (!GetElement(element, s.value, why)) {
            error = "the setting " + nameText + " has " + why;
            return false;
        }
        bool replaced = false;
        for (SSetting& existing : out) {
            if (CSettingsFile::SameName(existing.name, s.name)) {
                // A repeated name keeps the position and spelling of its first appearance and
                // takes just the later value.
                existing.value = s.value;
                replaced = true;
                break;
            }
        }
        if (!replaced) out.push_back(std::move(s));
    }
    // The caller's list was emptied at the start, so after a failure it is empty and not partly
    // filled.
    settings = std::move(out);
    return true;
}
