// The stream through which a blob field reads and writes its value: on the record buffer being
// edited (so the value is stored with the record when it is posted), or, for a field not changed
// yet and opened for reading, on the stored row the cursor is on.
#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace nv {

class TField;
class TMemData;
class RecordBuffer;

enum TBlobStreamMode : quint8
{
    bmRead,
    bmWrite,
    bmReadWrite
};
enum TSeekOrigin : quint8
{
    soFromBeginning,
    soFromCurrent,
    soFromEnd
};

class TMemBlobStream
{
public:
    // Bytes a blob may reach through a stream; the stored length is a signed 32-bit number and a
    // value this large is already far beyond what a record holds.
    static constexpr qint64 kMaxBlobSize = qint64(1) << 30;

    // Raises "Field '%1' cannot be modified" for a read-only field opened for writing, and
    // "Dataset not in edit or insert mode" outside those states.
    TMemBlobStream(TField& field, TBlobStreamMode mode);
    ~TMemBlobStream();
    TMemBlobStream(const TMemBlobStream&) = delete;
    TMemBlobStream& operator=(const TMemBlobStream&) = delete;

    // Bytes copied into buffer: 0 when closed, at or past the end, or at a negative position.
    qint32 Read(void* buffer, qint32 count);
    // Bytes written: count, or 0 for a read stream, when the stream does not work on the record
    // buffer, at a negative position, or when the value would grow past kMaxBlobSize. A gap before the
    // position is filled with zero bytes.
    qint32 Write(const void* buffer, qint32 count);
    // The new position; positions are not bounded here, reads and writes check them.
    qint64 Seek(qint64 offset, TSeekOrigin origin);
    qint64 Position() const { return m_position; }
    qint64 Size() const { return BlobLength(); }
    void TruncateBlob(); // empties the value (not through a read stream); the position stays
    qint32 BlobLength() const;
    bool IsOpen() const { return m_opened; }

private:
    QByteArray blobText() const;

    TField& m_field;
    TMemData* m_dataSet = nullptr;
    RecordBuffer* m_buffer = nullptr;
    TBlobStreamMode m_mode;
    bool m_opened = false;
    bool m_modified = false;
    bool m_cached = false;
    qint64 m_position = 0;
};

} // namespace nv
