// A test-only writer of the dataset stream format, so tests can build streams of every version
// band: no marker (version 0), the band below 1.85, the band from 1.85 and the band from 1.905.
// Values are written in the layout of the band the version selects. Names and 1-byte texts are
// GB18030 bytes, as the tills write them.
#pragma once

#include "foundation/core/AnsiText.h"
#include "memdata/FieldTypes.h"
#include "memdata/FieldValues.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <cmath>
#include <optional>
#include <vector>

namespace nv::test {

struct StreamField
{
    QString name;
    qint16 type; // stream type number
    qint32 size; // declared size D
};

class MemStreamWriter
{
public:
    // version: none = no marker.
    MemStreamWriter(std::optional<double> version, QList<StreamField> fields) : m_fields(std::move(fields))
    {
        if (version) {
            m_bytes.append("Ver", 3);
            put<double>(*version);
            // The reader's floor: below 1.0 and NaN read as 1.0.
            m_band = std::isnan(*version) || *version < 1.0 ? 1.0 : *version;
        }
        put<qint32>(static_cast<qint32>(m_fields.size()));
        for (const StreamField& f : m_fields) {
            put<qint32>(f.size);
            put<qint16>(f.type);
            QByteArray name = EncodeAnsi(f.name);
            name.append('\0');
            put<qint16>(static_cast<qint16>(name.size()));
            m_bytes.append(name);
        }
    }

    // One value per field; Null (or Empty) writes a null value.
    MemStreamWriter& row(const QVariantList& values)
    {
        for (int i = 0; i < m_fields.size(); ++i)
            value(m_fields[i], i < values.size() ? values[i] : QVariant());
        return *this;
    }

    QByteArray bytes() const { return m_bytes; }

private:
    template <typename T> void put(T value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(T));
    }

    bool hasMarker() const { return m_band > 0; }
    bool oldTextBand() const { return static_cast<long double>(m_band) < 1.85L; }

    void value(const StreamField& f, const QVariant& value)
    {
        const bool null = !value.isValid() || value.metaType().id() == QMetaType::Nullptr;
        const TFieldType type = FieldTypeOfStream(f.type);
        if (isBlobType(type)) {
            const QByteArray blob = null ? QByteArray()
                                    : value.metaType().id() == QMetaType::QString
                                        ? EncodeAnsi(value.toString())
                                        : value.toByteArray();
            put<qint32>(static_cast<qint32>(blob.size()));
            m_bytes.append(blob);
        } else if (CharSizeOf(type) > 0) {
            text(type, null, value.toString());
        } else {
            if (hasMarker())
                put<quint8>(null ? 0 : 1);
            QByteArray raw(qMax(f.size, 0), '\0');
            std::vector<char> native(64, 0);
            if (!null && variantToNativeOf(value, native.data(), type, 0, true))
                std::memcpy(raw.data(), native.data(), static_cast<size_t>(qMin<qsizetype>(raw.size(), 64)));
            m_bytes.append(raw);
        }
    }

    void text(TFieldType type, bool null, const QString& text)
    {
        const QByteArray chars =
            type == ftWideString ? QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2)
                                 : EncodeAnsi(text);
        const int charSize = CharSizeOf(type);
        const qint32 count = static_cast<qint32>(chars.size() / charSize);
        if (oldTextBand()) {
            // Size counts the terminating zero; a null is size 0.
            if (null) {
                put<qint32>(0);
                return;
            }
            put<qint32>(count + 1);
            if (type == ftWideString)
                put<quint8>(0); // the byte a WideString value carries before its characters
            m_bytes.append(chars);
            m_bytes.append(QByteArray(charSize, '\0'));
            return;
        }
        put<quint8>(null ? 0 : 1);
        if (null)
            return;
        put<qint32>(count);
        m_bytes.append(chars);
    }

    QList<StreamField> m_fields;
    QByteArray m_bytes;
    double m_band = 0;
};

} // namespace nv::test
