/*
 * Turns a host request into a definition that owns its texts, copies definitions, and formats them
 * for the log. FromRequest converts the texts and references the parse blob, so the result does
 * not depend on the request's text buffers afterwards.
 */
#include "kit/cache/SCacheTagDefinition.h"

#include "platform/Text.h"

// Written out because std::atomic cannot be copied, which would delete the default copy
// operations. A new field must be added here and in operator=, or copies silently lose it.
SCacheTagDefinition::SCacheTagDefinition(const SCacheTagDefinition& other)
    : m_deviceText(other.m_deviceText),
      m_itemText(other.m_itemText),
      m_parseBlob(other.m_parseBlob),
      m_n1(other.m_n1),
      m_n2(other.m_n2),
      m_n3(other.m_n3),
      m_n4(other.m_n4),
      m_blockSize(other.m_blockSize),
      m_scanPeriod(other.GetScanPeriod())
{
}

SCacheTagDefinition& SCacheTagDefinition::operator=(const SCacheTagDefinition& other)
{
    if (this != &other) {
        m_deviceText = other.m_deviceText;
        m_itemText = other.m_itemText;
        m_parseBlob = other.m_parseBlob;
        m_n1 = other.m_n1;
        m_n2 = other.m_n2;
        m_n3 = other.m_n3;
        m_n4 = other.m_n4;
        m_blockSize = other.m_blockSize;
        SetScanPeriod(other.GetScanPeriod());
    }
    return *this;
}

SCacheTagDefinition SCacheTagDefinition::FromRequest(const SIORequest& request)
{
    SCacheTagDefinition definition;
    // A null text leaves the member empty; FormatTag turns empty back into null, so the two cases
    // are not told apart later.
    if (request.m_deviceText) (void)platform::Utf16ToUtf8(request.m_deviceText, definition.m_deviceText);
    if (request.m_itemText) (void)platform::Utf16ToUtf8(request.m_itemText, definition.m_itemText);
    definition.m_parseBlob = TComPtr<IIOParseBlob>(request.m_parseBlob);
    definition.m_n1 = request.m_n1;
    definition.m_n2 = request.m_n2;
    definition.m_n3 = request.m_n3;
    definition.m_n4 = request.m_n4;
    definition.m_blockSize = request.m_blockSize;
    definition.SetScanPeriod(request.m_scanPeriod);
    return definition;
}

STagText SCacheTagDefinition::FormatTag() const
{
    const char* device = m_deviceText.empty() ? nullptr : m_deviceText.c_str();
    const char* item = m_itemText.empty() ? nullptr : m_itemText.c_str();
    return FormatTagReference(device, item, m_n1, m_n2, m_n3, m_n4, m_parseBlob.Get(), m_blockSize);
}
