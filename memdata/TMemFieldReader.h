// Reader of one stream field's values: its descriptor (name, declared size, type number), the
// sizes derived from them, and the value of the current row (value buffer, has-value byte, blob
// text). Readers are made by Create, which sizes and allocates the value buffer after the reader
// class's own size rules (the virtual ValueBufferSize and GetFieldSize) are known.
//
// Every size read from the stream is checked before anything is allocated: a value buffer is never
// larger than what the bound dataset field can store or than the stream could still deliver, and a
// declared size that cannot describe a value (negative, or beyond the stream) makes every value of
// the field fail instead.
#pragma once

#include "memdata/FieldTypes.h"
#include "memdata/TMemFieldStreamer.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace nv {

class TMemData;
class MemStreamInput;

class TMemFieldReader : public TMemFieldStreamer
{
public:
    TMemFieldReader(const QString& name, TField* field, qint32 declaredSize, qint16 typeNumber);

    // Builds a reader of class R and prepares its buffer; streamRemaining bounds the buffer.
    template <typename R>
    static std::unique_ptr<TMemFieldReader> Create(const QString& name, TField* field, qint32 declaredSize,
                                                   qint16 typeNumber, qint64 streamRemaining)
    {
        std::unique_ptr<TMemFieldReader> reader = std::make_unique<R>(name, field, declaredSize, typeNumber);
        reader->Prepare(streamRemaining);
        return reader;
    }

    virtual qint64 ValueBufferSize(qint64 declaredSize) const { return declaredSize; }
    virtual qint64 GetFieldSize(qint64 declaredSize) const { return declaredSize; }
    // Creates a dataset field for an unbound reader of a known type (not called by the loader).
    virtual TField* CreateField(TMemData& dataSet);
    virtual bool ReadValue(MemStreamInput& stream, double version) = 0;

    const QString& Name() const { return m_name; }
    qint16 typeNumber() const { return m_typeNumber; }
    TFieldType fieldType() const { return m_fieldType; }
    qint32 declaredSize() const { return m_declaredSize; }
    qint64 DataSize() const { return m_dataSize; }
    qint64 fieldSize() const { return m_fieldSize; }
    const char* valueBuffer() const { return m_valueBuffer.data(); }
    qint64 valueBufferLength() const { return static_cast<qint64>(m_valueBuffer.size()); }
    const QByteArray& blobText() const { return m_blobText; }
    quint8 hasValue() const { return m_hasValue; }
    // For the last text value read: the position (from 1) of a zero character that more of the text
    // follows, where the kept text ends; 0 when it held none.
    qint64 zeroInsideAt() const { return m_zeroInsideAt; }
    qint32 lastSize() const { return m_lastSize; }

protected:
    virtual void Prepare(qint64 streamRemaining);
    // Characters a bound text reader keeps; 0 when it cannot keep any.
    qint64 keptCapacity() const { return m_keptCapacity; }
    bool readCharacters(MemStreamInput& stream, qint64 count);

    QString m_name;
    qint16 m_typeNumber;
    TFieldType m_fieldType;
    qint32 m_declaredSize;
    qint64 m_dataSize = 0;
    qint64 m_fieldSize = 0;
    qint64 m_keptCapacity = 0;
    bool m_usable = true; // false: the declared size cannot describe a value; every value fails
    std::vector<char> m_valueBuffer;
    QByteArray m_blobText;
    qint32 m_lastSize = 0;
    quint8 m_hasValue = 0;
    qint64 m_zeroInsideAt = 0;
};

} // namespace nv
