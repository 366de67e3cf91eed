// Feeds a continuous stream at the pace of 115200 baud into the assistant page: once with
// text display, once with hex display, and once in long-session mode with time stamps and
// recording to a file. Reports how busy the UI thread was, how long it was held (the gaps
// between ticks of a 1 ms timer, and each event that took in bytes or redrew the receive
// area), the process's memory along the way and the recorded file's size.
//
//   assistant_stream_bench [SECONDS [LONG_SESSION_SECONDS]]
//
// SECONDS (default 12) for each of the two short runs, LONG_SESSION_SECONDS (default 600)
// for the long-session run; 0 leaves a run out.

#include "main_form.h"
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <thread>
#include <vector>

namespace {

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Resident memory of the whole process, in KiB.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Times every event the UI thread handles, outermost only (an event handled inside
// another's handling belongs to it).
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    std::function<void(long long ns)> afterEvent;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || !afterEvent) return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer clock;
        clock.start();
        const bool result = QApplication::notify(receiver, event);
        const long long ns = clock.nsecsElapsed();
        --depth_;
        afterEvent(ns);
        return result;
    }

private:
    int depth_ = 0;
};

// Durations in steps of 10 us up to 200 ms, in memory that does not grow with the run.
class Histogram {
public:
    void add(long long ns) {
        ++counts_[static_cast<std::size_t>(std::min<long long>(ns / 10000, kBuckets - 1))];
        ++total_;
        longestNs_ = std::max(longestNs_, ns);
    }
    long long count() const { return total_; }
    double medianMs() const {
        long long seen = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            if (seen * 2 >= total_ && total_ > 0) return static_cast<double>(i) * 0.01 + 0.005;
        }
        return 0;
    }
    double longestMs() const { return static_cast<double>(longestNs_) / 1e6; }

private:
    static constexpr long long kBuckets = 20000;
    std::vector<long long> counts_ = std::vector<long long>(kBuckets, 0);
    long long total_ = 0;
    long long longestNs_ = 0;
};

enum class Mode { Text, Hex, LongSession };

struct Figures {
    double busyShare = 0;
    Histogram work; // one event that took in received bytes or redrew the receive area
    Histogram gaps; // between ticks of a 1 ms timer: the UI thread held by anything at all
    long long sent = 0;
    std::vector<std::pair<int, long>> memory; // (second, KiB)
    long long recorded = -1;
};

Figures run(TimedApplication& application, Mode mode, int seconds) {
    testing_support::PrivateConfigHome home;
    platform::PtyPair pty;
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
    const QString recordPath = home.path() + QStringLiteral("/session.bin");
    TMainForm form;
    form.resize(1000, 700);
    form.show();
    form.RzPageControl1->setCurrentIndex(1);
    form.ComboBox2->setCurrentIndex(12); // 115200
    form.CheckHexRXD->setChecked(mode == Mode::Hex);
    if (mode == Mode::LongSession) {
        form.LongSessionAction->setChecked(true);
        form.TimeStampsAction->setChecked(true);
        form.RecordRawAction->setChecked(true);
        form.setRecordFile(recordPath);
    }
    form.BitBtn3Click();

    bool tookBytes = false;
    auto handler = form.ComDriver->OnReceiveData;
    form.ComDriver->OnReceiveData = [&](TNoxCommDriver* s, const void* d, std::int32_t n) {
        tookBytes = true;
        handler(s, d, n);
    };
    Figures f;
    int revision = form.Memo1->document()->revision();
    application.afterEvent = [&](long long ns) {
        const int now = form.Memo1->document()->revision();
        if (tookBytes || now != revision) f.work.add(ns);
        tookBytes = false;
        revision = now;
    };

    // 115200 baud, 10 bits a character: 11520 bytes a second, sent every 5 ms.
    std::atomic<bool> stop{false};
    std::atomic<long long> sent{0};
    std::thread feeder([&] {
        const auto start = std::chrono::steady_clock::now();
        const QByteArray text = QByteArray("Temperature 25.3 C, 温度正常\r\n");
        while (!stop) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto due = static_cast<long long>(elapsed * 11520.0);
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
    long long lastProbe = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const long long now = wall.nsecsElapsed();
        if (lastProbe > 0) f.gaps.add(now - lastProbe);
        lastProbe = now;
    });
    probe.start(1);
    // Memory at the start and at every tenth of the run.
    f.memory.emplace_back(0, residentKiB());
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        f.memory.emplace_back(static_cast<int>(wall.elapsed() / 1000), residentKiB());
    });
    sampler.start(std::max(1000, seconds * 100));
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    application.afterEvent = nullptr;
    sampler.stop();
    probe.stop();
    stop = true;
    feeder.join();
    // What is still on its way in, then the port closes, which completes the record file.
    testing_support::pumpFor(300);
    f.memory.emplace_back(static_cast<int>(wall.elapsed() / 1000), residentKiB());
    form.BitBtn3Click();
    if (mode == Mode::LongSession) {
        form.setRecordFile(QString());
        f.recorded = QFileInfo(recordPath).size();
    }

    f.busyShare = cpu / wallSeconds;
    f.sent = sent.load();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    TimedApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 12;
    const int longSeconds = argc > 2 ? std::atoi(argv[2]) : 600;
    const struct {
        Mode mode;
        const char* name;
        int seconds;
    } runs[] = {
        {Mode::Text, "text display", seconds},
        {Mode::Hex, "hex display", seconds},
        {Mode::LongSession, "long session, time stamps, recording", longSeconds},
    };
    for (const auto& r : runs) {
        if (r.seconds <= 0) continue;
        const Figures f = run(application, r.mode, r.seconds);
        std::printf("%s, %d s at 115200: %lld bytes sent; UI thread busy %.1f %% of one core\n"
                    "  stalls (gaps between ticks of a 1 ms timer): median %.2f ms, longest "
                    "%.2f ms\n  receive work (%lld events): median %.2f ms, longest %.2f ms\n",
                    r.name, r.seconds, f.sent, f.busyShare * 100.0, f.gaps.medianMs(),
                    f.gaps.longestMs(), f.work.count(), f.work.medianMs(), f.work.longestMs());
        std::printf("  resident memory (s: MiB):");
        for (const auto& [second, kib] : f.memory)
            std::printf(" %d: %.1f", second, static_cast<double>(kib) / 1024.0);
        std::printf("\n");
        if (f.recorded >= 0)
            std::printf("  record file: %lld bytes (%s the bytes sent)\n", f.recorded,
                        f.recorded == f.sent ? "equal to" : "NOT equal to");
        std::fflush(stdout);
    }
    return 0;
}
