#include "host_lookup.h"

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

namespace platform {

namespace {

std::mutex resolverMutex;
HostResolver& resolver() {
    static HostResolver installed;
    return installed;
}

thread_local bool turnsEvents = false;

// How often the waiting thread looks whether the worker has answered.
constexpr int kAnswerCheckMs = 5;

} // namespace

void setHostResolver(HostResolver chosen) {
    const std::lock_guard lock(resolverMutex);
    resolver() = std::move(chosen);
}

void setHostLookupTurnsEvents(bool turn) {
    turnsEvents = turn;
}

int lookUpHost(const QByteArray& host, const QByteArray& service, const addrinfo& hints,
               addrinfo** found) {
    HostResolver resolve;
    {
        const std::lock_guard lock(resolverMutex);
        resolve = resolver();
    }
    if (!resolve)
        resolve = [](const char* h, const char* s, const addrinfo* want, addrinfo** out) {
            return ::getaddrinfo(h, s, want, out);
        };
    int status = EAI_FAIL;
    std::atomic<bool> answered = false;
    // The worker's data lives on this stack: the thread is joined before it returns.
    std::thread worker([&] {
        status = resolve(host.constData(), service.constData(), &hints, found);
        answered.store(true, std::memory_order_release);
    });
    if (turnsEvents) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (answered.load(std::memory_order_acquire)) loop.quit();
        });
        check.start(kAnswerCheckMs);
        // Clicks and keys wait until the lookup is over: a second press of a button that
        // is still inside its first would start a second download on the same line.
        if (!answered.load(std::memory_order_acquire))
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    worker.join();
    return status;
}

} // namespace platform
