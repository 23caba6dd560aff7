// The byte records of the communication server's calls and notices, laid out byte for byte as the
// clients have them. A record is read from a byte array (bin) from its start: a longer array's rest
// is ignored, a shorter one's missing bytes read as zero. Text fields are GB18030 and end at their
// first zero byte or at the field's end; user numbers are compared as those bytes, never decoded.
//
//   TCallHeader   35    user (0, 20), IP address (20, 15)            Header of every call
//   TCallPassword 20    password (0, 20)                              Params of login
//   TCallUserKey  20    user to look up (0, 20)                       Params of getip
//   TCallMessage  1020  user (0, 20), body (20, 1000) opaque bytes    Params of sendmsg/sendallmsg; RecvMsg
//   TOnlineRow    36    user (0, 20), IP (20, 15), IsServer (35, 1)   a row of the status form
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>

namespace nv::trans {

// A fixed-size record's bytes. Throws std::runtime_error naming `what` when the value is no byte array.
QByteArray ReadRecord(const QVariant& value, int size, const char* what);
// The bytes from `offset`, at most `length`, seen in place (what mid() copies).
QByteArrayView recordPart(const QByteArray& record, int offset, int length);
// The bytes of a text field: from `offset`, at most `length`, up to the first zero byte.
QByteArray fieldBytes(const QByteArray& record, int offset, int length);

struct TCallHeader
{
    static constexpr int Size = 35;
    QByteArray bytes; // always Size bytes

    static TCallHeader read(const QVariant& value) { return {ReadRecord(value, Size, "Header")}; }
    QByteArray user() const { return fieldBytes(bytes, 0, 20); }
    QByteArray userField() const { return bytes.left(20); } // the 20 bytes as received
    QByteArray ip() const { return fieldBytes(bytes, 20, 15); }
};

struct TCallPassword
{
    static constexpr int Size = 20;
    QByteArray bytes;

    static TCallPassword read(const QVariant& value) { return {ReadRecord(value, Size, "Params")}; }
    QByteArray password() const { return fieldBytes(bytes, 0, 20); }
};

struct TCallUserKey
{
    static constexpr int Size = 20;
    QByteArray bytes;

    static TCallUserKey read(const QVariant& value) { return {ReadRecord(value, Size, "Params")}; }
    QByteArray user() const { return fieldBytes(bytes, 0, 20); }
};

struct TCallMessage
{
    static constexpr int Size = 1020;
    static constexpr int BodySize = 1000;
    QByteArray bytes;

    static TCallMessage read(const QVariant& value) { return {ReadRecord(value, Size, "Params")}; }
    QByteArray user() const { return fieldBytes(bytes, 0, 20); }
    QByteArray body() const { return bytes.mid(20, BodySize); }
    // The message as delivered: the sender's 20 user bytes as received, then this body.
    QByteArray forwardedFrom(const TCallHeader& sender) const;
};

struct TOnlineRow
{
    static constexpr int Size = 36;
    QByteArray bytes;

    static TOnlineRow make(const TCallHeader& header, bool isServer)
    {
        return {header.bytes.left(35) + QByteArray(1, isServer ? '\1' : '\0')};
    }
    QString user() const;
    QString ip() const;
    bool isServer() const { return bytes.size() > 35 && bytes[35] != 0; }
};

} // namespace nv::trans
