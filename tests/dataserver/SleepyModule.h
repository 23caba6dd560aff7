// A module for pool tests: ExecSql sleeps for the milliseconds its command text names (and fails on
// "fail"), counting how many calls are inside at once; the other operations answer fixed values.
#pragma once

#include "dataserver/RdmInterface.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace nv::test {

class SleepyModule : public nv::dataserver::RdmInterface
{
public:
    // These counters are static, so every instance and every thread shares them: inside is the
    // number of ExecSql calls now sleeping, maxInside the highest number seen at once, and created
    // the number of constructions. Nothing here resets them.
    static inline std::atomic<int> inside{0}, maxInside{0}, created{0};

    SleepyModule() { ++created; }
    QVariant AS_ApplyUpdates(const QString&, const QVariant&, int, int& e, QVariant&) override
    {
        // The error count is set to 3 and the call returns 1, whatever the arguments.
        e = 3;
        return 1;
    }
    QVariant AS_GetRecords(const QString&, int, int&, int, const QString&, QVariant&, QVariant&) override
    {
        return {};
    }
    QVariant AS_DataRequest(const QString&, const QVariant&) override { return {}; }
    QVariant AS_GetProviderNames() override { return QVariantList(); }
    QVariant AS_GetParams(const QString&, QVariant&) override { return {}; }
    QVariant AS_RowRequest(const QString&, const QVariant&, int, QVariant&) override { return {}; }
    void AS_Execute(const QString&, const QString&, QVariant&, QVariant&) override {}
    QVariant GetLargeData(const QString& db, const QString& cmd, int n) override
    {
        // The arguments are echoed back: db "a", cmd "b" and n 5 give "a|b|5". The two-argument
        // arg fills %1 and %2, and the next arg fills %3.
        return QStringLiteral("%1|%2|%3").arg(db, cmd).arg(n);
    }
    bool ExecSql(const QString&, const QString& cmd) override
    {
        // The throw comes before inside is raised, so a refused call never counts toward inside or
        // maxInside.
        if (cmd == "fail")
            throw std::runtime_error("statement refused");
        const int now = ++inside;
        int seen = maxInside.load();
        // This raises maxInside to now only while now is larger. On failure, compare_exchange_weak
        // reloads seen, so the loop stops once any thread has stored a value of at least now. For
        // example, with now 3 and seen 2, it stores 3.
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        // toInt gives 0 for text that is not a number, so such a command returns without sleeping.
        std::this_thread::sleep_for(std::chrono::milliseconds(cmd.toInt()));
        --inside;
        return true;
    }
    QString GetServerTime() override { return "2005-01-01 13:05:09"; }
    bool ExecCn(const QString&, const QString&) override { return false; }
    bool ApplyUpdateDelta(const QString&, const QVariant&, const QString&, const QString&, const QString&,
                          const QString&) override
    {
        return true;
    }
    bool ApplyupdateMD(const QString&, const QVariant& m, const QString&, const QString&, const QVariant& d,
                       const QString&, const QString&, const QString&, const QString&) override
    {
        // This is true only when m holds 1 and d holds 2.
        return m.toInt() == 1 && d.toInt() == 2;
    }
    QString GetLoginUserInfo() override { return "u\r\n"; }
    // This is true only when the bytes are exactly "zz".
    bool UpPosXsData_List(const QString&, const QVariant& v) override { return v.toByteArray() == "zz"; }
};

} // namespace nv::test
