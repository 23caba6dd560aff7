// The memory a call may spend on decoding the data packets a peer sent it. A decoded packet takes far
// more room than its bytes (a one-byte nil cell becomes a 32-byte value, a row its own list), so what
// one call may decode is bounded by a budget of its own, and what all the calls under way decode
// together by a budget of the process. The decoder charges each part of a packet before it allocates
// it; a charge that would pass either budget is refused, nothing of it taken, and the decoder fails
// the packet. The room a call took goes back to the process when its budget object goes, which is
// when the packets it paid for go too (the call owns both).
//
// The process's room is taken in steps of up to StepBytes, so calls decoding side by side touch the
// shared count once per step, not once per cell; a call therefore holds at most one step more than it
// charged.
#pragma once

#include <QString>
#include <QtGlobal>

namespace nv {

class DecodeBudget
{
public:
    static constexpr qint64 DefaultCallBytes = qint64(64) << 20;
    static constexpr qint64 DefaultProcessBytes = qint64(256) << 20;
    static constexpr qint64 StepBytes = qint64(1) << 20;

    explicit DecodeBudget(qint64 callBytes = DefaultCallBytes);
    ~DecodeBudget();
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Adds `bytes` to what the call holds; false, with nothing added and `why` saying which budget
    // was full, when that would pass the call's budget or the process's.
    bool charge(qint64 bytes, QString* why);

    qint64 charged() const { return m_charged; }
    qint64 callBytes() const { return m_callBytes; }

    // The room the calls under way hold together, and the process's budget (DefaultProcessBytes
    // unless set; a test sets a smaller one).
    static qint64 processHeld();
    static qint64 processBytes();
    static void setProcessBytes(qint64 bytes);

private:
    qint64 m_callBytes;
    qint64 m_charged = 0;
    qint64 m_taken = 0; // of the process's room; at least m_charged
};

} // namespace nv
