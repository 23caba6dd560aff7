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

    const QString& Name() const { return name_; }
    qint16 TypeNumber() const { return typeNumber_; }
    TFieldType FieldType() const { return fieldType_; }
    qint32 DeclaredSize() const { return declaredSize_; }
    qint64 DataSize() const { return dataSize_; }
    qint64 FieldSize() const { return fieldSize_; }
    const char* ValueBuffer() const { return valueBuffer_.data(); }
    qint64 ValueBufferLength() const { return static_cast<qint64>(valueBuffer_.size()); }
    const QByteArray& BlobText() const { return blobText_; }
    quint8 HasValue() const { return hasValue_; }
    qint32 LastSize() const { return lastSize_; }

protected:
    virtual void Prepare(qint64 streamRemaining);
    // Characters a bound text reader keeps; 0 when it cannot keep any.
    qint64 KeptCapacity() const { return keptCapacity_; }
    bool ReadCharacters(MemStreamInput& stream, qint64 count);

    QString name_;
    qint16 typeNumber_;
    TFieldType fieldType_;
    qint32 declaredSize_;
    qint64 dataSize_ = 0;
    qint64 fieldSize_ = 0;
    qint64 keptCapacity_ = 0;
    bool usable_ = true; // false: the declared size cannot describe a value; every value fails
    std::vector<char> valueBuffer_;
    QByteArray blobText_;
    qint32 lastSize_ = 0;
    quint8 hasValue_ = 0;
};

} // namespace nv
