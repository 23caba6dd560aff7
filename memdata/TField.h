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

    TDataSet* DataSet() const { return m_dataSet; }
    const QString& FieldName() const { return m_fieldName; }
    // Component name, unique within the dataset's owner; see UniqueComponentName.
    const QString& Name() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }
    QString DisplayName() const { return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel; }
    void SetDisplayLabel(const QString& label) { m_displayLabel = label; }
    TFieldType DataType() const { return m_dataType; }
    int Size() const { return m_size; }
    TFieldKind FieldKind() const { return m_kind; }
    bool Calculated() const { return m_kind == fkCalculated; }
    bool Lookup() const { return m_kind == fkLookup; }
    bool IsBlob() const { return isBlobType(m_dataType); }
    bool Visible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    bool Required() const { return m_required; }
    void SetRequired(bool required) { m_required = required; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // 1-based position among the dataset's fields.
    int FieldNo() const;
    // A blob field's position among the dataset's blob fields; -1 for other fields.
    int Offset() const { return m_offset; }
    void SetOffset(int offset) { m_offset = offset; }
    // Bytes of the stored value (texts: characters + terminating zero).
    int DataSize() const { return fieldDataSizeOf(m_dataType, m_size); }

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
    TDataSet* m_dataSet;
    QString m_fieldName;
    QString m_name;
    QString m_displayLabel;
    TFieldType m_dataType;
    int m_size;
    TFieldKind m_kind;
    bool m_visible = true;
    bool m_required = false;
    bool m_readOnly = false;
    int m_offset = -1;
};

} // namespace nv
