/*
 * Turns three station tags into application commands and leaves the other tags to CSlave. The two
 * reads send a request, wait for its answer and then collect the queued values from the point
 * store. A write to the record tag goes through the threaded command manager to
 * ActivateReadRecord, which waits twice on one command and releases the host's call between the
 * waits. Replies reach the waiting command through the base's parsing, or through OfferHeaderOnly
 * when the ASDU carries no objects.
 */
#include "iec/CSlave102.h"

#include "iec/CAppCommand.h"
#include "iec/CIEC.h"
#include "iec/CIECBufferReader.h"
#include "iec/EActivationFlags.h"
#include "iec/app/CData.h"
#include "kit/CBuffer.h"
#include "kit/EIOOperation.h"
#include "kit/ELogCategory.h"
#include "platform/CMutexLock.h"

namespace {

constexpr char kTextDisconnecting[] = "Disconnecting 102 station...\r\n";
constexpr char kTextNoRecord[] = "%s: no record (%u:%u) to read back\r\n";

constexpr char kNameReadProductSpecs[] = "ReadProductSpecs";
constexpr char kNameReadCurrentTime[] = "ReadCurrentTime";
constexpr char kNameActivateReadRecord[] = "ActivateReadRecord";

bool IsOperation(const SIORequest* request, EIOOperation operation)
{
    return request->m_operation == static_cast<std::uint16_t>(operation);
}

// N3 = 0, N4 = 0 and element index 0.
bool HasNoAddress(const SIORequest* request)
{
    return request->m_n3 == 0 && request->m_n4 == 0 && request->m_elementIndex == 0;
}

}  // namespace

bool IsBlockRead(const SIORequest* request, std::uint32_t n)
{
    return request && IsOperation(request, EIOOperation::ReadBlock) && request->m_blockSize == n;
}

bool IsBlockWrite(const SIORequest* request, std::uint32_t n)
{
    return request && IsOperation(request, EIOOperation::WriteBlock) && request->m_blockSize == n;
}

bool IsSingleValueWrite(const SIORequest* request)
{
    return request && (IsOperation(request, EIOOperation::WriteValue) || IsBlockWrite(request, 1));
}

CSlave102::CSlave102(CIEC& host, const SStationDataFields& record) : CSlave(host, record), m_threadedCommands(*this)
{
}

bool CSlave102::IsRequestWithoutObjects(std::uint32_t typeId)
{
    return typeId == 101 || typeId == 104 || typeId == 108 || typeId == 112 || typeId == 116;
}

bool CSlave102::IsRecordRequest(std::uint32_t typeId)
{
    return typeId >= kFirstRecordRequest && typeId <= kLastRecordRequest && typeId != kTypeReadCurrentTime;
}

// --- Tags ---

bool CSlave102::ReadTag(HVALUE value, SIORequest* request)
{
    if (!request) return false;
    if (request->m_n2 == kTagProductSpecs) {
        // A request for this tag in any other shape fails here and is not offered to the base; a
        // block read of 3 elements, for example, returns false.
        if (!HasNoAddress(request) || !IsBlockRead(request, kProductSpecsElements)) return false;
        return ReadProductSpecs(value);
    }
    if (request->m_n2 == kTagCurrentTime) {
        if (!HasNoAddress(request) || !(IsOperation(request, EIOOperation::ReadValue) || IsBlockRead(request, 1))) {
            return false;
        }
        return ReadCurrentTime(value);
    }
    return CSlave::ReadTag(value, request);
}

bool CSlave102::WriteTag(HVALUE value, SIORequest* request)
{
    if (!request) return false;
    if (request->m_n2 != kTagReadRecord) return CSlave::WriteTag(value, request);
    const bool write = IsOperation(request, EIOOperation::WriteValue) || IsOperation(request, EIOOperation::WriteBlock);
    // N3 carries the type id of the request: 102 is accepted, while 100, 103 and 124 are refused
    // before the worker is involved.
    if (request->m_n4 != 0 || request->m_elementIndex != 0 || !write || !IsRecordRequest(request->m_n3)) return false;
    return m_threadedCommands.ExecuteOnThread(m_activateReadRecord, request) != 0;
}

std::int32_t CSlave102::RunActivateReadRecord(SIORequest* request)
{
    if (!request) return 0;
    // From request version 2 on, m_errorText receives the cause octet; for an older request the
    // handle is 0 and ActivateReadRecord stores nothing.
    const HVALUE result = request->m_version >= 2 ? request->m_errorText : 0;
    return ActivateReadRecord(request->m_n3, request->m_value, result) ? 1 : 0;
}

// --- Received items ---

bool CSlave102::ProcessReplyItems(const CBuffer& userData)
{
    const bool parsed = CSlave::ProcessReplyItems(userData);
    if (parsed) OfferHeaderOnly(userData);
    return parsed;
}

void CSlave102::OfferHeaderOnly(const CBuffer& userData)
{
    if (userData.GetLength() == 0 || !HasCurrentCommand()) return;
    CIECBufferReader reader(userData);
    SIECDataUnitId id;
    // A reply with objects stops here because its items come from the base's parsing; only a count
    // of 0 needs an item made from the header alone.
    if (!GetHost().ReadDataUnitId(reader, id) || id.Count() != 0) return;
    CData* item = new (std::nothrow) CData(*this, id, id.typeId, 0);
    if (!item) return;
    OfferToCommand(*item);
    delete item;
}

void CSlave102::OnDataReceived(CData& item)
{
    const SIECDataUnitId& id = item.DataUnitId();
    if (IsRecordRequest(id.typeId)) {
        // An item decoded without a value gets a new one to hold the cause, and an existing value
        // is overwritten. An item with cause 10 is therefore delivered as the number 10.
        if (!item.GetValue()) item.AttachValue(hvCreate());
        hvSetI32(item.GetValue(), static_cast<std::int32_t>(id.cot));
    }
    DeliverItem(item);
}

HRESULT CSlave102::OnUserData(const CIECFrame& /*frame*/)
{
    return E_UNEXPECTED;
}

// --- Life ---

void CSlave102::StopThread()
{
    m_threadedCommands.Disable();
    CSlave::StopThread();
}

void CSlave102::Disconnect(bool closeLink)
{
    Log(ELogCategory::Driver, kTextDisconnecting);
    {
        CActivationControl::CLockControl guard(GetActivation());
        guard.Clear(EActivationFlags::LinkActive);
    }
    if (GetActivation().Deactivate()) OnDeactivated();
    if (closeLink) GetHost().CheckInterface();
}

std::uint8_t CSlave102::GetDirBit()
{
    return 0;
}

void CSlave102::CompleteThreadedCall()
{
    m_threadedCommands.CompleteThreadedCall();
}

// --- Commands ---

bool CSlave102::ReadBack(std::uint32_t type, std::uint32_t ioa, HVALUE value)
{
    {
        // The answer reached the command before the point store: the poll that delivers it holds
        // the I/O mutex until the store has it too.
        platform::CMutexLock delivered(GetIoMutex(), GetAppTimeoutMs());
    }
    if (ReadPointEvents(type, ioa, value, false) == 0) return false;
    // The result of ReadPointEvents is not enough: for an active station it can be 1 with an empty
    // list, so the list itself must hold an element.
    if (hvGetType(value) == MORVEL_TYPE_LIST && hvGetListCount(value) != 0) return true;
    // A bare echo matched the request's key, or a host read took the record first: no success
    // with an empty list.
    Log(ELogCategory::Driver, kTextNoRecord, GetDisplayName().c_str(), type, ioa);
    return false;
}

bool CSlave102::ReadAnswered(const char* name, std::uint8_t requestType, std::uint8_t answerType, HVALUE value)
{
    if (!GetActivation().Has(EActivationFlags::Active)) return false;
    SIECDataUnitId id;
    if (!GetHost().MakeDataUnitId(id, *this, kCauseRequest, requestType, 0, 0)) return false;
    CData request(*this, id, requestType, 0);
    // The alternate item lets the command match the answer's type, 71 for a request of type 100,
    // besides the request's own type.
    CData alternate(*this, id, answerType, 0);
    CAppCommand command(name, *this, &request, &alternate);
    if (!SendAndReceiveCommand(command, -1) || command.GetAnswerHeader().cot != kCauseRequest) return false;
    return ReadBack(answerType, 0, value);
}

bool CSlave102::ReadProductSpecs(HVALUE value)
{
    return ReadAnswered(kNameReadProductSpecs, kTypeReadProductSpecs, kTypeProductSpecs, value);
}

bool CSlave102::ReadCurrentTime(HVALUE value)
{
    return ReadAnswered(kNameReadCurrentTime, kTypeReadCurrentTime, kTypeCurrentTime, value);
}

bool CSlave102::ActivateReadRecord(std::uint32_t typeId, HVALUE value, HVALUE result)
{
    // Cleared before the first check, so a failure before any answer leaves 0 and not an old
    // cause.
    if (result) hvSetU16(result, 0);
    if (!GetActivation().Has(EActivationFlags::Active)) return false;
    // A number, or element 0 of an array that also holds the request's elements.
    std::uint8_t recordAddress = 0;
    if (!hvGetAtU8(value, 0, &recordAddress)) return false;
    SIECDataUnitId id;
    // Type 104 gets an object count of 0 and type 102 a count of 1; the record address goes into
    // the header in both cases.
    if (!GetHost().MakeDataUnitId(id, *this, kCauseRequest, typeId, IsRequestWithoutObjects(typeId) ? 0 : 1,
                                  recordAddress)) {
        return false;
    }
    CData request(*this, id, static_cast<std::uint16_t>(typeId), 0);
    // The command goes on after the host's call has returned, so the request item gets a copy and
    // not the host's own handle.
    const HVALUE copy = hvCloneOf(value);
    if (!copy) return false;
    request.AttachValue(copy);
    CAppCommand command(kNameActivateReadRecord, *this, &request, nullptr);
    if (!SendAndReceiveCommand(command, -1)) return false;
    const std::uint8_t cause = command.GetAnswerHeader().cot;
    // Stored before the cause is judged, so a refusal's octet is reported too, and before the call
    // is completed, after which the host's handle must not be used.
    if (result) hvSetU8(result, cause);
    if (cause != kCauseActivationConfirmation) return false;
    // The host's call returns now; the request is not used after this.
    CompleteThreadedCall();
    // A second wait on the same command, again with the application time-out. Cause 7 followed by
    // 10 gives true; 7 followed by another cause gives false.
    return ReceiveCommand(command, 0) && command.GetAnswerHeader().cot == kCauseActivationTermination;
}
