// A module for pool tests: ExecSql sleeps for the milliseconds its command text names, stays until
// releaseHolders() on "hold" (so a full pool stays full however slow the machine), and fails on
// "fail"; it counts how many calls are inside at once. The other operations answer fixed values.
#pragma once

#include "dataserver/RdmInterface.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace nv::test {

class SleepyModule : public nv::dataserver::RdmInterface
{
public:
    static inline std::atomic<int> inside{0}, maxInside{0}, created{0};

    SleepyModule() { ++created; }

    static void reset()
    {
        inside = 0;
        maxInside = 0;
        created = 0;
        std::lock_guard lock(gateMutex);
        gateOpen = false;
    }
    static void releaseHolders()
    {
        {
            std::lock_guard lock(gateMutex);
            gateOpen = true;
        }
        gate.notify_all();
    }
    // Waits (bounded) until `count` calls are inside.
    static bool waitForInside(int count)
    {
        for (int i = 0; i < 3000 && inside.load() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return inside.load() >= count;
    }
    QVariant AS_ApplyUpdates(const QString&, const QVariant&, int, int& e, QVariant&) override
    {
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
        return QStringLiteral("%1|%2|%3").arg(db, cmd).arg(n);
    }
    bool ExecSql(const QString&, const QString& cmd) override
    {
        if (cmd == "fail")
            throw std::runtime_error("statement refused");
        const int now = ++inside;
        int seen = maxInside.load();
        while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
        }
        if (cmd == "hold") {
            // Bounded, so a failing test cannot hang the suite.
            std::unique_lock lock(gateMutex);
            gate.wait_for(lock, std::chrono::seconds(60), [] { return gateOpen; });
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(cmd.toInt()));
        }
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
        return m.toInt() == 1 && d.toInt() == 2;
    }
    QString GetLoginUserInfo() override { return "u\r\n"; }
    bool UpPosXsData_List(const QString&, const QVariant& v) override { return v.toByteArray() == "zz"; }

private:
    static inline std::mutex gateMutex;
    static inline std::condition_variable gate;
    static inline bool gateOpen = false;
};

} // namespace nv::test
