// Exported: the stream form.
#include "morvel/morvel.h"

#include "morvel/detail/ApiGuard.h"
#include "morvel/detail/CStreamReader.h"
#include "morvel/detail/CStreamWriter.h"
#include "morvel/detail/CValueTree.h"
#include "morvel/detail/ValueOps.h"

using namespace morvel;

extern "C" {

// 0 means failure. The size belongs to the snapshot taken here; hvSerialize takes a new one, so a
// value changed in between can need a different size.
uint32_t hvGetSerializedSize(HVALUE value)
{
    return Guarded<uint32_t>(0, [&]() -> uint32_t {
        SNode node;
        return CValueTree::Take(value, node) ? CStreamWriter::Size(node) : 0;
    });
}

uint32_t hvSerialize(HVALUE value, void* buffer, uint32_t size)
{
    if (buffer == nullptr) {
        return 0;
    }
    return Guarded<uint32_t>(0, [&]() -> uint32_t {
        SNode node;
        if (!CValueTree::Take(value, node)) {
            return 0;
        }
        return CStreamWriter::Write(node, static_cast<uint8_t*>(buffer), size);
    });
}

bool hvDeserialize(HVALUE target, const void* data, uint32_t size)
{
    // The whole stream is read and built before the target is touched, so a malformed stream
    // leaves the old contents in place. Read also refuses a null data pointer.
    return Guarded(false, [&] {
        SNode node;
        if (!CStreamReader::Read(static_cast<const uint8_t*>(data), size, node)) {
            return false;
        }
        SValueData fresh;
        if (!CValueTree::Build(std::move(node), fresh)) {
            return false;
        }
        return ReplaceContents(target, std::move(fresh), true);
    });
}

} // extern "C"
