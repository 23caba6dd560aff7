// Classes served in the call layer's tests: a calculator-like object whose methods cover the
// parameter kinds and failures, and a callback object that records what the server called on it.
#pragma once

#include "comserver/ClassFactory.h"
#include "comserver/DispatchObject.h"
#include "comserver/DispatchTable.h"

#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace nv::test {

inline const QString kTestIid = QStringLiteral("{5B2A6E50-0000-4000-8000-000000000001}");

// Methods (DISPID):  Add(a, b) 1 | Concat(a, b) 2 | Echo(v) 3 | Swap(inout a, inout b) 4 |
// Sleep(ms) 5 | Fail(text) 6 (std::runtime_error) | FailWith(code, text) 7 (ComError) |
// CallBack(object, text) 8: calls OnCalled(text, inout x) on the object and returns
// its result + "|" + x | Who() 9: the object's name | NoResult() 10
class TestObject : public nv::com::DispatchObject
{
public:
    explicit TestObject(QString name = QStringLiteral("test"));
    ~TestObject() override;
    const nv::com::DispatchTable& dispatchTable() const override;
    const QString& name() const { return m_name; }

    static std::atomic<int> liveCount;

private:
    QString m_name;
};

// Callback: OnCalled(text, inout x) records text, sets x to "seen", returns "ok:" + text.
// Reenter(text): calls Who on the server object the test set (a call back into the server from
// inside a callback).
class TestCallback : public nv::com::DispatchObject
{
public:
    const nv::com::DispatchTable& dispatchTable() const override;

    QStringList calls() const;
    void record(const QString& text);

private:
    mutable std::mutex m_mutex;
    QStringList m_calls;
};

// A class description for TestObject under the given identities.
nv::com::ClassInfo TestClassInfo(const QString& clsid, const QString& className, bool sockets);

} // namespace nv::test
