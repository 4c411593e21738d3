#pragma once
// While one lives, the calling thread's TX dumps of octets that lie inside the frame show the
// frame's secret octets (CBuffer::MarkSecret) as "**". A channel opens one around the write of a
// frame, so that marks made by the protocol host before the write (IIOHost::OnBeforeSend) count.
// Scopes nest; the innermost one counts.

class CBuffer;

class CTxDumpSecrets {
public:
    explicit CTxDumpSecrets(const CBuffer& frame);
    ~CTxDumpSecrets();
    CTxDumpSecrets(const CTxDumpSecrets&) = delete;
    CTxDumpSecrets& operator=(const CTxDumpSecrets&) = delete;

    // The frame of the thread's innermost scope, or null.
    static const CBuffer* Current();

private:
    const CBuffer* m_previous;
};
