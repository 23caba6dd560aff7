// The automation value model shared by every layer: the dispatch layer's wire values, the data
// workers' parameters and results, and the in-memory dataset's field values are all QVariant, with
// these conventions so that the distinctions automation makes survive:
//   Empty (unassigned)  an invalid QVariant()                      VarEmpty()
//   Null                QVariant::fromValue(nullptr)               VarNull()
//   currency            nv::Currency (64-bit, scaled by 10,000)
//   date-time           QDateTime (local time)
//   byte array          QByteArray;  text: QString;  array: QVariantList
//   callback object     nv::ObjectRef (an object living on the peer side of a connection)
#pragma once

#include <QMetaType>
#include <QVariant>

namespace nv {

struct Currency
{
    qint64 scaled = 0; // value * 10,000
    static Currency fromDouble(double value);
    double toDouble() const { return static_cast<double>(scaled) / 10000.0; }
    friend bool operator==(Currency a, Currency b) { return a.scaled == b.scaled; }
};

struct ObjectRef
{
    quint64 id = 0; // object id, unique on the side that owns the object
    friend bool operator==(ObjectRef a, ObjectRef b) { return a.id == b.id; }
};

inline QVariant VarEmpty()
{
    return QVariant();
}
inline QVariant VarNull()
{
    return QVariant::fromValue(nullptr);
}
inline bool VarIsEmpty(const QVariant& v)
{
    return !v.isValid();
}
inline bool VarIsNull(const QVariant& v)
{
    return v.isValid() && v.metaType().id() == QMetaType::Nullptr;
}
inline bool VarIsEmptyOrNull(const QVariant& v)
{
    return VarIsEmpty(v) || VarIsNull(v);
}

} // namespace nv

Q_DECLARE_METATYPE(nv::Currency)
Q_DECLARE_METATYPE(nv::ObjectRef)
