// Classes served in the call layer's tests; see TestClasses.h.
#include "tests/comserver/TestClasses.h"

#include "comserver/ComError.h"

#include <stdexcept>
#include <thread>

namespace nv::test {

using namespace nv::com;

// Counts TestObjects constructed minus those destroyed; it is atomic so objects made and freed on
// different threads still leave an exact count.
std::atomic<int> TestObject::liveCount{0};

TestObject::TestObject(QString name) : m_name(std::move(name))
{
    ++liveCount;
}

TestObject::~TestObject()
{
    --liveCount;
}

const DispatchTable& TestObject::dispatchTable() const
{
    // An immediately invoked lambda builds the table once, on the first call. Function-local
    // static initialisation is thread-safe, so concurrent first calls share one table, and every
    // TestObject returns that same table.
    static const DispatchTable table = [] {
        DispatchTable t(QStringLiteral("ITestObject"), kTestIid);
        // Each entry gives a name, a DISPID, the parameter list and a handler. a[0] and a[1] are
        // the in-parameters in declared order, and the RetVal entry describes the returned value,
        // so Add(2, 3) returns 5.
        t.addMethod<TestObject>(
            QStringLiteral("Add"), 1,
            {{"a", VarType::Int32}, {"b", VarType::Int32}, {"r", VarType::Int32, ParamKind::RetVal}},
            [](TestObject&, QVariantList& a, CallContext&) { return a[0].toInt() + a[1].toInt(); });
        t.addMethod<TestObject>(
            QStringLiteral("Concat"), 2,
            {{"a", VarType::BStr}, {"b", VarType::BStr}, {"r", VarType::BStr, ParamKind::RetVal}},
            [](TestObject&, QVariantList& a, CallContext&) { return a[0].toString() + a[1].toString(); });
        // The parameter "v" is given only a name, so its type is whatever the table's parameter
        // default is.
        t.addMethod<TestObject>(QStringLiteral("Echo"), 3,
                                {{"v"}, {"r", VarType::Variant, ParamKind::RetVal}},
                                [](TestObject&, QVariantList& a, CallContext&) { return a[0]; });
        // Both parameters are InOut, so swapping the two argument entries in place is the whole
        // result. The empty QVariant returned matches the absence of a RetVal parameter.
        t.addMethod<TestObject>(
            QStringLiteral("Swap"), 4,
            {{"a", VarType::Variant, ParamKind::InOut}, {"b", VarType::Variant, ParamKind::InOut}},
            [](TestObject&, QVariantList& a, CallContext&) {
                a[0].swap(a[1]);
                return QVariant();
            });
        t.addMethod<TestObject>(QStringLiteral("Sleep"), 5,
                                {{"ms", VarType::Int32}, {"r", VarType::Int32, ParamKind::RetVal}},
                                [](TestObject&, QVariantList& a, CallContext&) {
                                    // Blocks the thread that runs this call for the given
                                    // milliseconds, then answers the same number.
                                    std::this_thread::sleep_for(std::chrono::milliseconds(a[0].toInt()));
                                    return a[0];
                                });
        t.addMethod<TestObject>(QStringLiteral("Fail"), 6, {{"text", VarType::BStr}},
                                [](TestObject&, QVariantList& a, CallContext&) -> QVariant {
                                    // Throws a plain standard exception, unlike FailWith's
                                    // ComError, so both kinds of handler failure can be exercised.
                                    throw std::runtime_error(a[0].toString().toStdString());
                                });
        t.addMethod<TestObject>(QStringLiteral("FailWith"), 7,
                                {{"code", VarType::Int64}, {"text", VarType::BStr}},
                                [](TestObject&, QVariantList& a, CallContext&) -> QVariant {
                                    // The code arrives as a 64-bit integer and is cast to HRESULT,
                                    // so a 32-bit failure code sent as a positive 64-bit number
                                    // keeps its bit pattern.
                                    throw ComError(static_cast<HRESULT>(a[0].toLongLong()), a[1].toString());
                                });
        t.addMethod<TestObject>(
            QStringLiteral("CallBack"), 8,
            {{"object", VarType::Dispatch}, {"text", VarType::BStr}, {"r", VarType::BStr, ParamKind::RetVal}},
            [](TestObject&, QVariantList& a, CallContext& context) {
                // The call context turns the Dispatch argument into a handle on the caller's
                // object, so the call below goes back to the caller while this call is still
                // running.
                const RemoteObject callback = context.remoteObject(a[0]);
                // An empty QVariant fills OnCalled's InOut slot x; outArgs.value(1) later reads
                // what the callee wrote there, or an empty value if nothing came back.
                const CallResult r = callback.call(QStringLiteral("OnCalled"), {a[1], QVariant()});
                // A failed callback becomes this call's failure, with the callback's HRESULT and
                // error text.
                if (!r.succeeded())
                    throw ComError(r.hresult, r.error);
                // With a TestCallback as the object, CallBack(obj, "hi") returns "ok:hi" + "|" +
                // "seen", that is "ok:hi|seen".
                return QVariant(r.result.toString() + QLatin1Char('|') + r.outArgs.value(1).toString());
            });
        t.addMethod<TestObject>(
            QStringLiteral("Who"), 9, {{"r", VarType::BStr, ParamKind::RetVal}},
            [](TestObject& self, QVariantList&, CallContext&) { return QVariant(self.name()); });
        t.addMethod<TestObject>(QStringLiteral("NoResult"), 10, {},
                                [](TestObject&, QVariantList&, CallContext&) { return QVariant(); });
        return t;
    }();
    return table;
}

const DispatchTable& TestCallback::dispatchTable() const
{
    static const DispatchTable table = [] {
        DispatchTable t(QStringLiteral("ITestCallback"),
                        QStringLiteral("{5B2A6E50-0000-4000-8000-000000000002}"));
        t.addMethod<TestCallback>(QStringLiteral("OnCalled"), 201,
                                  {{"text", VarType::BStr},
                                   {"x", VarType::Variant, ParamKind::InOut},
                                   {"r", VarType::BStr, ParamKind::RetVal}},
                                  [](TestCallback& self, QVariantList& a, CallContext&) {
                                      // The text is recorded before answering. Writing a[1] in
                                      // place is how the InOut value "seen" travels back to the
                                      // caller.
                                      self.record(a[0].toString());
                                      a[1] = QStringLiteral("seen");
                                      return QVariant(QStringLiteral("ok:") + a[0].toString());
                                  });
        return t;
    }();
    return table;
}

QStringList TestCallback::calls() const
{
    // Returns a copy taken under the lock, so a test can read the calls while other threads still
    // record new ones.
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void TestCallback::record(const QString& text)
{
    std::lock_guard lock(m_mutex);
    m_calls.append(text);
}

ClassInfo TestClassInfo(const QString& clsid, const QString& className, bool sockets)
{
    ClassInfo info;
    info.clsid = clsid;
    info.className = className;
    // For example, the class name "Calc" gives the description "Calc Object".
    info.description = className + QStringLiteral(" Object");
    info.socketTransport = sockets;
    // className is captured by value. Each create makes a fresh TestObject named after the class,
    // which raises liveCount by one.
    info.create = [className] { return std::make_shared<TestObject>(className); };
    return info;
}

} // namespace nv::test
