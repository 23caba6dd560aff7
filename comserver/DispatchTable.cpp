// Late-bound method dispatch; see DispatchTable.h.
#include "comserver/DispatchTable.h"

#include <stdexcept>

namespace nv::com {

int MethodInfo::passedCount() const
{
    // add() allows at most one RetVal and only as the last entry, so for (In, Out, RetVal) this
    // gives 2.
    int count = 0;
    for (const ParamInfo& p : params)
        if (p.kind != ParamKind::RetVal)
            ++count;
    return count;
}

const ParamInfo* MethodInfo::returnValue() const
{
    // A null result means the method declares no return value, and invoke() then leaves the body's
    // result unconverted.
    for (const ParamInfo& p : params)
        if (p.kind == ParamKind::RetVal)
            return &p;
    return nullptr;
}

DispatchTable::DispatchTable(QString interfaceName, QString iid)
    : m_interfaceName(std::move(interfaceName)), m_iid(std::move(iid))
{
}

DispatchTable& DispatchTable::add(const QString& name, int dispId, std::initializer_list<ParamInfo> params,
                                  MethodBody body)
{
    // The lower-cased name is the uniqueness key, so "Foo" and "FOO" collide as duplicates.
    const QString key = name.toLower();
    if (m_byName.contains(key) || m_byDispId.contains(dispId))
        throw std::logic_error("dispatch table " + m_interfaceName.toStdString() + ": method " +
                               name.toStdString() + " or DISPID " + std::to_string(dispId) +
                               " declared twice");
    MethodInfo info;
    info.name = name;
    info.dispId = dispId;
    info.params = QVector<ParamInfo>(params);
    info.body = std::move(body);
    int returnValues = 0;
    for (int i = 0; i < info.params.size(); ++i) {
        if (info.params[i].kind == ParamKind::RetVal) {
            ++returnValues;
            // Every check runs before any index is filled, so an add() that throws leaves the
            // table unchanged.
            if (i != info.params.size() - 1)
                throw std::logic_error("method " + name.toStdString() +
                                       ": the return value must be the last parameter");
        }
    }
    if (returnValues > 1)
        throw std::logic_error("method " + name.toStdString() + " has more than one return value");
    // The index is the position the method takes once appended; all three hashes point into
    // m_methods by it.
    m_byName.insert(key, static_cast<int>(m_methods.size()));
    m_byDeclaredName.insert(name, static_cast<int>(m_methods.size()));
    m_byDispId.insert(dispId, static_cast<int>(m_methods.size()));
    m_methods.append(std::move(info));
    return *this;
}

const MethodInfo* DispatchTable::find(const QString& name) const
{
    // Callers mostly spell a name as it was declared, found without a lower-cased copy of it; names
    // differ in more than case, so that is the method the case-blind look-up would find too.
    const auto declared = m_byDeclaredName.constFind(name);
    if (declared != m_byDeclaredName.constEnd())
        return &m_methods[declared.value()];
    // This is the case-blind fallback: "getservertime" finds a method declared "GetServerTime".
    auto it = m_byName.constFind(name.toLower());
    return it == m_byName.constEnd() ? nullptr : &m_methods[it.value()];
}

const MethodInfo* DispatchTable::find(int dispId) const
{
    auto it = m_byDispId.constFind(dispId);
    return it == m_byDispId.constEnd() ? nullptr : &m_methods[it.value()];
}

int DispatchTable::dispIdOf(const QString& name) const
{
    const MethodInfo* m = find(name);
    // -1 is returned when no method has that name.
    return m ? m->dispId : -1;
}

CallResult DispatchTable::invoke(DispatchObject& self, const QVariant& method, const QVariantList& args,
                                 CallContext& context, const QString& source) const
{
    // Every failure built here carries the caller's source and this table's interface id.
    auto fail = [&](HRESULT hr, const QString& description) {
        return CallResult::failure(hr, ErrorInfo{description, source, m_iid});
    };

    const MethodInfo* info =
        method.typeId() == QMetaType::QString ? find(method.toString()) : find(method.toInt());
    if (!info)
        return fail(
            DISP_E_UNKNOWNNAME,
            QStringLiteral("Unknown name: %1 is not a method of %2").arg(method.toString(), m_interfaceName));
    const int expected = info->passedCount();
    // The count must match exactly: a method declared (In, RetVal) takes one argument, so zero or
    // two fail.
    if (args.size() != expected)
        return fail(DISP_E_BADPARAMCOUNT,
                    QStringLiteral("Invalid number of parameters: %1 takes %2, %3 given")
                        .arg(info->name)
                        .arg(expected)
                        .arg(args.size()));

    QVariantList converted;
    converted.reserve(args.size());
    for (int i = 0; i < args.size(); ++i) {
        // args[i] lines up with params[i] because the return-value parameter, if present, is last
        // and never passed.
        const ParamInfo& param = info->params[i];
        if (param.kind == ParamKind::Out) {
            // Out arguments are passed through unconverted, since the body only writes them.
            converted.append(args[i]);
            continue;
        }
        QVariant value;
        const HRESULT hr = VariantConversion::convert(args[i], param.type, value);
        // The message reports arguments counted from 1 and uses "Overflow" only for
        // DISP_E_OVERFLOW.
        if (Failed(hr))
            return fail(
                hr,
                QStringLiteral("%1: argument %2 (%3) of %4 cannot be converted to %5")
                    .arg(hr == DISP_E_OVERFLOW ? QStringLiteral("Overflow") : QStringLiteral("Type mismatch"))
                    .arg(i + 1)
                    .arg(param.name, info->name, QLatin1String(VariantConversion::typeName(param.type))));
        converted.append(std::move(value));
    }

    CallResult result;
    try {
        // The body gets the converted list and may overwrite its Out and InOut entries; that list
        // is returned as outArgs.
        result.result = info->body(self, converted, context);
    } catch (const ComError& e) {
        // Missing source and iid are filled from this call. A non-failing code such as S_FALSE
        // becomes E_UNEXPECTED, so a thrown ComError always yields a failed result.
        ErrorInfo error = e.info();
        if (error.source.isEmpty())
            error.source = source;
        if (error.iid.isEmpty())
            error.iid = m_iid;
        return CallResult::failure(Failed(e.hresult()) ? e.hresult() : E_UNEXPECTED, error);
    } catch (const std::exception& e) {
        return fail(E_UNEXPECTED, QString::fromUtf8(e.what()));
    } catch (...) {
        return fail(E_UNEXPECTED, QStringLiteral("%1 failed with an unknown exception").arg(info->name));
    }

    if (const ParamInfo* ret = info->returnValue()) {
        QVariant value;
        // When the result cannot be converted to the declared type, it is returned as the body
        // gave it, not as an error.
        if (Succeeded(VariantConversion::convert(result.result, ret->type, value)))
            result.result = std::move(value);
    }
    // The arguments go back in the list the method ran on, those passed by value as Empty.
    for (int i = 0; i < converted.size(); ++i)
        if (info->params[i].kind == ParamKind::In)
            converted[i] = QVariant();
    // For (In a, InOut b), outArgs comes back as [Empty, b as the body left it].
    result.outArgs = std::move(converted);
    return result;
}

} // namespace nv::com
