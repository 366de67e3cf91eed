// The plot's cost on the assistant page, against the same stream without the plot in the
// same run: 8 channels of short numbers as text lines at 115200 baud (about 700 lines a
// second), and frames of 6 float32 values at 921600 baud (about 3,000 frames a second), each
// with PlotPoints at 1,000 and at 1,000,000. Reports for each the share of a core the UI
// thread was busy, its longest stall (the longest gap between ticks of a 1 ms timer), the
// plot's pictures a second, the samples kept, and resident memory, after a first second
// left out; then the ratios of the plotted runs to their reference.
//
//   assistant_plot_bench [SECONDS]      (default 10 a run)

#include "main_form.h"
#include "plot_widget.h"
#include "pty.h"
#include "settings_store.h"
#include "test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTabWidget>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace {

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

enum class Stream { Text, Float32 };

struct Run {
    const char* name;
    Stream stream;
    bool plot;
    int points;
};

struct Figures {
    double busyShare = 0;
    double longestStallMs = 0;
    double picturesPerSecond = 0;
    long long samplesAdded = 0;
    long long valuesKept = 0;
    long startKiB = 0;
    long endKiB = 0;
};

// The n-th line: 8 one-digit numbers that change from line to line, 17 bytes with its
// CR LF, so that 115200 baud carries about 680 lines a second.
QByteArray textLine(long long n) {
    QByteArray line;
    for (int k = 0; k < 8; ++k) {
        if (k > 0) line += ',';
        line += QByteArray::number((n * (k + 3)) % 10);
    }
    return line + "\r\n";
}

QByteArray frame(long long n) {
    QByteArray bytes;
    for (int k = 0; k < 6; ++k) {
        const float value = static_cast<float>(std::sin(0.01 * static_cast<double>(n) * (k + 1)));
        char raw[4];
        std::memcpy(raw, &value, 4);
        bytes.append(raw, 4);
    }
    return bytes + QByteArray("\x00\x00\x80\x7f", 4);
}

Figures measure(const Run& run, int seconds) {
    testing_support::PrivateConfigHome home;
    platform::PtyPair pty;
    platform::SettingsStore::setPortMapping(QStringLiteral("COM1"), pty.slavePath());
    TMainForm form;
    form.show();
    form.RzPageControl1->setCurrentIndex(1);
    const bool text = run.stream == Stream::Text;
    // The port's list ends at 115200; a pseudo-terminal carries any pace, and the feeder
    // keeps the stream's own.
    form.ComboBox2->setCurrentIndex(12);
    // The receive area as a long session keeps it, so that neither run empties it at 9999.
    form.LongSessionAction->setChecked(true);
    AssistantPage* page = form.Assistant;
    page->setPlotFormat(text ? plot::InputFormat::Text : plot::InputFormat::Float32);
    page->setPlotPoints(run.points);
    page->setPlotView(run.plot);
    form.BitBtn3Click();
    testing_support::pumpFor(200);

    const double bytesPerSecond = (text ? 115200.0 : 921600.0) / 10.0;
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const auto start = std::chrono::steady_clock::now();
        long long sent = 0, n = 0;
        QByteArray pending;
        while (!stop) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const auto due = static_cast<long long>(elapsed * bytesPerSecond);
            QByteArray chunk;
            while (sent + chunk.size() < due) {
                if (pending.isEmpty()) pending = text ? textLine(n++) : frame(n++);
                const qsizetype take =
                    std::min<qsizetype>(pending.size(), due - sent - chunk.size());
                chunk += pending.left(take);
                pending.remove(0, take);
            }
            if (!chunk.isEmpty() && pty.send(chunk)) sent += chunk.size();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    // The first second is left out: it lays out the legend and loads fonts once.
    testing_support::pumpFor(1000);
    Figures f;
    f.startKiB = residentKiB();
    const int paintsBefore = page->plotView()->paintCount();
    const double cpuStart = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    long long lastProbe = 0, longest = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const long long now = wall.nsecsElapsed();
        if (lastProbe > 0) longest = std::max(longest, now - lastProbe);
        lastProbe = now;
    });
    probe.start(1);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wallSeconds = static_cast<double>(wall.elapsed()) / 1000.0;
    f.busyShare = (threadCpuSeconds() - cpuStart) / wallSeconds;
    f.longestStallMs = static_cast<double>(longest) / 1e6;
    f.picturesPerSecond = (page->plotView()->paintCount() - paintsBefore) / wallSeconds;
    probe.stop();
    stop = true;
    feeder.join();
    const plot::ChannelStore& store = page->plotView()->store();
    f.samplesAdded = store.samplesAdded();
    f.valuesKept = store.channelCount() > 0 ? store.valuesKept(0) : 0;
    f.endKiB = residentKiB();
    form.BitBtn3Click();
    return f;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const Run runs[] = {
        {"text 8 channels, 115200, no plot (reference)", Stream::Text, false, 1000},
        {"text 8 channels, 115200, plot, PlotPoints 1000", Stream::Text, true, 1000},
        {"text 8 channels, 115200, plot, PlotPoints 1000000", Stream::Text, true, 1'000'000},
        {"float32 6 channels, 921600, no plot (reference)", Stream::Float32, false, 1000},
        {"float32 6 channels, 921600, plot, PlotPoints 1000", Stream::Float32, true, 1000},
        {"float32 6 channels, 921600, plot, PlotPoints 1000000", Stream::Float32, true, 1'000'000},
    };
    Figures reference;
    for (const Run& run : runs) {
        const Figures f = measure(run, seconds);
        if (!run.plot) reference = f;
        std::printf("%s, %d s:\n  UI thread busy %.1f %% of a core, longest stall %.1f ms, "
                    "%.1f pictures/s, %lld samples (%lld kept in channel 1), resident "
                    "%.1f -> %.1f MiB\n",
                    run.name, seconds, f.busyShare * 100.0, f.longestStallMs, f.picturesPerSecond,
                    f.samplesAdded, f.valuesKept, static_cast<double>(f.startKiB) / 1024.0,
                    static_cast<double>(f.endKiB) / 1024.0);
        if (run.plot && reference.busyShare > 0)
            std::printf("  against the reference: busy x%.2f, longest stall x%.2f\n",
                        f.busyShare / reference.busyShare,
                        f.longestStallMs / std::max(reference.longestStallMs, 0.001));
        std::fflush(stdout);
    }
    return 0;
}
