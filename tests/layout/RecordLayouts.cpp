// Compiled on its own with -m32 (see CMakeLists.txt): the records the host and the driver exchange
// must have the 32-bit layout of the host interface, octet for octet. The headers pin every offset
// for both widths; the lines below restate the three sizes the host relies on.
#include "kit/DriverServices.h"
#include "kit/IIOHost.h"
#include "kit/SIOImportItem.h"
#include "kit/SIORequest.h"
#include "kit/SIOTagDescriptor.h"
#include "morvel/morvel.h"

#include <cstddef>
#include <cstdint>

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SIORequest) == 64, "drvIO request record: 64 octets");
static_assert(sizeof(SIOTagDescriptor) == 19, "tag descriptor: 19 octets");
static_assert(sizeof(SIOImportItem) == 68, "browse entry: 68 octets");
static_assert(offsetof(SIORequest, m_parseBlob) == 48 && offsetof(SIORequest, m_deviceText) == 52
              && offsetof(SIORequest, m_itemText) == 56);
static_assert(offsetof(SIOImportItem, m_name) == 12 && offsetof(SIOImportItem, m_text) == 20
              && offsetof(SIOImportItem, m_itemText) == 36 && offsetof(SIOImportItem, m_access) == 44
              && offsetof(SIOImportItem, m_elementCount) == 48);
static_assert(kHandOverAreaSize == 6, "a 32-bit hand-over word and the 16-bit fold constant");
static_assert(sizeof(HandOverWord) == 4);
#else
static_assert(sizeof(SIORequest) == 80);
static_assert(sizeof(SIOTagDescriptor) == 23);
static_assert(sizeof(SIOImportItem) == 96);
static_assert(kHandOverAreaSize == 10);
#endif

// The older drvIO layouts hold no pointers: the same in both widths.
static_assert(sizeof(SIORequestLegacyAligned) == 40);
static_assert(sizeof(SIORequestLegacyPacked) == 36);
static_assert(sizeof(HVALUE) == 4);
static_assert(sizeof(TIMEX) == 12);
static_assert(sizeof(GUID) == 16);
