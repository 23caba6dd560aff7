// One field of a dataset: its name, type, size and kind, and access to its value in the record the
// dataset's state selects. The field holds no value itself; every read and write goes through its
// dataset (GetFieldData / SetFieldData), in the stored form of its type (FieldValues.h).
#pragma once

#include "memdata/FieldTypes.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

#include <functional>

namespace nv {

class TDataSet;

class TField
{
public:
    using TFieldNotifyEvent = std::function<void(TField&)>;
    // Receives the value about to be written, in stored form (nullptr for null); throwing refuses it.
    using TFieldValidateEvent = std::function<void(TField&, const void* value)>;

    TField(TDataSet* dataSet, const QString& fieldName, TFieldType type, int size, TFieldKind kind);
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;

    TDataSet* DataSet() const { return dataSet_; }
    const QString& FieldName() const { return fieldName_; }
    // Component name, unique within the dataset's owner; see UniqueComponentName.
    const QString& Name() const { return name_; }
    void SetName(const QString& name) { name_ = name; }
    QString DisplayName() const { return displayLabel_.isEmpty() ? fieldName_ : displayLabel_; }
    void SetDisplayLabel(const QString& label) { displayLabel_ = label; }
    TFieldType DataType() const { return dataType_; }
    int Size() const { return size_; }
    TFieldKind FieldKind() const { return kind_; }
    bool Calculated() const { return kind_ == fkCalculated; }
    bool Lookup() const { return kind_ == fkLookup; }
    bool IsBlob() const { return isBlobType(dataType_); }
    bool Visible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }
    bool Required() const { return required_; }
    void SetRequired(bool required) { required_ = required; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
    // 1-based position among the dataset's fields.
    int FieldNo() const;
    // A blob field's position among the dataset's blob fields; -1 for other fields.
    int Offset() const { return offset_; }
    void SetOffset(int offset) { offset_ = offset; }
    // Bytes of the stored value (texts: characters + terminating zero).
    int DataSize() const { return fieldDataSizeOf(dataType_, size_); }

    // Stored-form access to the value of the current record; GetData answers whether there is one.
    bool GetData(void* buffer) const;
    void SetData(const void* buffer);

    QVariant Value() const; // Null when the field is null
    void SetValue(const QVariant& value);
    bool IsNull() const;
    void Clear() { SetValue(QVariant::fromValue(nullptr)); }
    QVariant OldValue() const;

    QString AsString() const;
    void SetAsString(const QString& text) { SetValue(text); }
    QByteArray AsBytes() const; // texts: the stored bytes; blobs: the blob
    qint32 AsInteger() const { return Value().toInt(); }
    qint64 AsLargeInt() const { return Value().toLongLong(); }
    double AsFloat() const;
    bool AsBoolean() const { return Value().toBool(); }
    QDateTime AsDateTime() const { return Value().toDateTime(); }

    // Edit text: the text the field shows for editing, and assignment from such a text. Dates are
    // written and read as "yyyy-MM-dd", times as "HH:mm:ss", date-times as both joined by a blank
    // (milliseconds added when not 0); booleans as True/False; numbers in C-locale form.
    QString Text() const;
    void SetText(const QString& text);

    // Lookup field settings.
    TDataSet* LookupDataSet = nullptr;
    QString KeyFields, LookupKeyFields, LookupResultField;

    TFieldValidateEvent OnValidate;
    TFieldNotifyEvent OnChange;

    // Called by the dataset.
    void Validate(const void* value)
    {
        if (OnValidate)
            OnValidate(*this, value);
    }
    void Change()
    {
        if (OnChange)
            OnChange(*this);
    }

private:
    TDataSet* dataSet_;
    QString fieldName_;
    QString name_;
    QString displayLabel_;
    TFieldType dataType_;
    int size_;
    TFieldKind kind_;
    bool visible_ = true;
    bool required_ = false;
    bool readOnly_ = false;
    int offset_ = -1;
};

} // namespace nv
