// Feeds a continuous stream at the pace of 115200 baud into the assistant page, once with
// text display and once with hex display, and reports how busy the UI thread was and the
// longest single receive handling.

#include "main_form.h"
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTabWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Figures {
    double busyShare;
    double longestHandlingMs;
    double longestStallMs;
    long long bytes;
    int handlings;
};

Figures run(bool hexDisplay, int seconds) {
    testing_support::PrivateConfigHome home;
    platform::PtyPair pty;
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
    TMainForm form;
    form.show();
    form.RzPageControl1->setCurrentIndex(1);
    form.ComboBox2->setCurrentIndex(12); // 115200
    form.CheckHexRXD->setChecked(hexDisplay);
    form.BitBtn3Click();

    long long longestNs = 0;
    int handlings = 0;
    auto handler = form.ComDriver->OnReceiveData;
    form.ComDriver->OnReceiveData = [&](TNoxCommDriver* s, const void* d, std::int32_t n) {
        QElapsedTimer clock;
        clock.start();
        handler(s, d, n);
        longestNs = std::max(longestNs, clock.nsecsElapsed());
        ++handlings;
    };

    // 115200 baud, 10 bits a character: 11520 bytes a second, sent every 5 ms.
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::thread feeder([&] {
        const auto start = std::chrono::steady_clock::now();
        QByteArray text = QByteArray("Temperature 25.3 C, 温度正常\r\n");
        long long due = 0;
        while (!stop) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            due = static_cast<long long>(elapsed * 11520.0);
            QByteArray chunk;
            while (sent + chunk.size() < due)
                chunk += text.at(static_cast<qsizetype>((sent + chunk.size()) % text.size()));
            if (!chunk.isEmpty() && pty.send(chunk)) sent += chunk.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    const double cpuStart = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // A 1 ms probe: the longest gap between its ticks is the longest time the UI thread was
    // held by anything (receive handling, refresh of the area, painting).
    QElapsedTimer probeClock;
    probeClock.start();
    long long lastProbe = 0, longestGapNs = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const long long now = probeClock.nsecsElapsed();
        longestGapNs = std::max(longestGapNs, now - lastProbe);
        lastProbe = now;
    });
    probe.start(1);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    stop = true;
    feeder.join();
    form.BitBtn3Click();
    return {cpu / wallSeconds, static_cast<double>(longestNs) / 1e6,
            static_cast<double>(longestGapNs) / 1e6 - 1.0, sent.load(), handlings};
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 12;
    for (const bool hex : {false, true}) {
        const Figures f = run(hex, seconds);
        std::printf("%-4s display: %lld bytes in %d s, %d receive handlings; UI thread busy "
                    "%.1f %% of one core; longest receive handling %.2f ms; longest stall of "
                    "the UI thread %.2f ms\n",
                    hex ? "hex" : "text", f.bytes, seconds, f.handlings, f.busyShare * 100.0,
                    f.longestHandlingMs, f.longestStallMs);
    }
    return 0;
}
