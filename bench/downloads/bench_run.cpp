#include "bench_run.h"

#include <QEventLoop>
#include <QTimer>
#include <ctime>

namespace bench {

double processCpuSeconds() {
    struct timespec cpu {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
}

bool runEventLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    // Seldom enough to cost next to nothing; the downloads never wait for this timer.
    check.setInterval(20);
    int waited = 0;
    QObject::connect(&check, &QTimer::timeout, [&] {
        waited += check.interval();
        if (done() || waited >= timeoutMs) loop.quit();
    });
    check.start();
    loop.exec();
    return done();
}

} // namespace bench
