// The dispatch table of one interface: its methods by name (matched ignoring case) and DISPID, each
// with its parameters in order. A late-bound call names a method and passes the positional arguments
// of its in, in-out and out parameters; the out-and-return-value parameter (at most one, the last) is
// not passed: it comes back as the call's result. invoke() checks the name and the argument count,
// converts each in and in-out argument to its declared type, runs the method and turns any failure
// into a result code with description, source and interface id:
//   unknown name                 DISP_E_UNKNOWNNAME
//   wrong number of arguments    DISP_E_BADPARAMCOUNT
//   argument not convertible     DISP_E_TYPEMISMATCH / DISP_E_OVERFLOW
//   ComError thrown              its code and description
//   any other exception          E_UNEXPECTED with the exception's message
#pragma once

#include "comserver/CallContext.h"
#include "comserver/CallResult.h"
#include "comserver/DispatchObject.h"
#include "comserver/VariantConversion.h"

#include <QHash>
#include <QString>
#include <QVariantList>
#include <QVector>

#include <functional>
#include <initializer_list>

namespace nv::com {

enum class ParamKind
{
    In,
    Out,
    InOut,
    RetVal
};

struct ParamInfo
{
    QString name;
    VarType type = VarType::Variant;
    ParamKind kind = ParamKind::In;
};

// The method body. `args` holds the passed arguments already converted; the body may change the
// entries of out and in-out parameters. Its return value is the out-and-return-value parameter.
using MethodBody = std::function<QVariant(DispatchObject& self, QVariantList& args, CallContext& context)>;

struct MethodInfo
{
    QString name;
    int dispId = 0;
    QVector<ParamInfo> params; // every parameter, the return-value one included
    MethodBody body;

    int passedCount() const; // parameters the caller passes (all but the return value)
    const ParamInfo* returnValue() const;
};

class DispatchTable
{
public:
    DispatchTable(QString interfaceName, QString iid);

    const QString& interfaceName() const { return m_interfaceName; }
    const QString& iid() const { return m_iid; }

    // Adds a method; a name or DISPID given twice throws std::logic_error (a programming error).
    DispatchTable& add(const QString& name, int dispId, std::initializer_list<ParamInfo> params,
                       MethodBody body);

    // The same for a body written against the object's own class.
    template <class T, class F>
    DispatchTable& addMethod(const QString& name, int dispId, std::initializer_list<ParamInfo> params, F body)
    {
        return add(name, dispId, params,
                   [body](DispatchObject& self, QVariantList& args, CallContext& context) -> QVariant {
                       return QVariant(body(static_cast<T&>(self), args, context));
                   });
    }

    const MethodInfo* find(const QString& name) const;
    const MethodInfo* find(int dispId) const;
    // Name lookup as GetIDsOfNames does it: the DISPID, or -1 (DISPID_UNKNOWN).
    int dispIdOf(const QString& name) const;
    const QVector<MethodInfo>& methods() const { return m_methods; }

    // Calls a method of `self` by name (QString) or DISPID (int). Never throws.
    CallResult invoke(DispatchObject& self, const QVariant& method, const QVariantList& args,
                      CallContext& context, const QString& source) const;

private:
    QString m_interfaceName;
    QString m_iid;
    QVector<MethodInfo> m_methods;
    QHash<QString, int> m_byName;         // lower-case name -> index
    QHash<QString, int> m_byDeclaredName; // the name as declared -> index (no lower-casing for it)
    QHash<int, int> m_byDispId;
};

} // namespace nv::com
