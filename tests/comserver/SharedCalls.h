// The load of the shared-connection tests, run straight to a server and through NvSocket: eight
// threads call through one client connection at once and check that each reply is their own; in the
// callback case half of them have the server call the client back during their calls, the callbacks
// running on the connecting thread between the other calls. The served class is TestObject.
#pragma once

#include "comserver/ClientConnection.h"
#include "tests/comserver/TestClasses.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace nv::test {

struct SharingCase
{
    const char* name;
    bool callback; // a callback object registered: the server calls back during some of the calls
};

inline const SharingCase SharingCases[] = {
    {"callers read the connection for each other", false},
    {"a callback is registered and called back between the other calls", true},
};

// Runs on the thread that made `c` (it runs the callbacks).
inline void ShareOneConnection(nv::com::ClientConnection& c, bool withCallback)
{
    using nv::com::CallResult;
    auto callback = std::make_shared<TestCallback>();
    const QVariant ref =
        withCallback ? QVariant::fromValue(c.registerCallback(callback, "Client.Callback")) : QVariant();
    const nv::com::RemoteObject object = c.object();

    constexpr int Threads = 8;
    constexpr int Calls = 150;
    std::atomic<int> wrong{0};
    std::atomic<int> running{Threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < Calls; ++i) {
                if (withCallback && t % 2 == 1) {
                    const QString text = QStringLiteral("%1.%2").arg(t).arg(i);
                    const CallResult r = object.call("CallBack", {ref, text}, 10000);
                    if (!r.succeeded() || r.result.toString() != QStringLiteral("ok:%1|seen").arg(text))
                        ++wrong;
                } else {
                    const CallResult r = object.call("Add", {t * 100000, i}, 10000);
                    if (!r.succeeded() || r.result.toInt() != t * 100000 + i)
                        ++wrong;
                }
            }
            --running;
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (running.load() > 0 && std::chrono::steady_clock::now() < deadline)
        c.channel()->waitAndProcess(5);
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(callback->calls().size(), withCallback ? (Threads / 2) * Calls : 0);
    EXPECT_EQ(c.invoke("Add", {2, 3}), QVariant(5)) << "the connection is still in order";
}

} // namespace nv::test
