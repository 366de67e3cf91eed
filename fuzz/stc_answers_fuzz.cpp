// The STC89 engine fed arbitrary chip answers through the scripted line: whatever the chip
// says, and however it breaks off, the download ends exactly once, releases the line, and
// never hangs. The first byte chooses the request; after it, each answer is a length byte
// and that many bytes, sent once the engine has written and listens for an answer.

#include "scripted_transport.h"
#include "stc_engine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <cstddef>
#include <cstdint>

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

struct Reporter : core::DownloadReporter {
    int finishedCount = 0;
    core::DownloadResult result = core::DownloadResult::Cancelled;
    void status(const QString&) override {}
    void logLine(const QString&) override {}
    void progress(int percent) override { require(percent >= 0 && percent <= 100); }
    void finished(core::DownloadResult r, const QString&) override {
        ++finishedCount;
        result = r;
    }
};

// Turns of the event loop one input may take before it is cancelled: every wait of the
// engine is a few 1 ms ticks, so an engine still running after this is stuck.
constexpr int kMaxTurns = 3000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "stc_answers_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    application();
    const std::uint8_t choice = data[0];

    stc::StcTiming timing;
    timing.tickMs = 1;
    timing.seekMs = 1;
    timing.settleMs = 0;
    timing.leaveMinMs = 0;
    timing.lineMarginMs = 0;
    timing.countWireTime = false;

    core::DownloadRequest request;
    // Up to three blocks, the last one partly filled.
    request.image.assign(std::size_t(1 + (choice & 0x3F) * 5), 0xA5);
    request.doubleSpeed = (choice & 0x40) != 0;
    request.verify = (choice & 0x80) != 0;
    request.connectLimitSeconds = 2;
    request.portPath = QStringLiteral("/dev/fuzz");

    core::ScriptedTransport line;
    stc::StcEngine engine;
    engine.setTiming(timing);
    Reporter reporter;
    engine.start(request, line, reporter);

    std::size_t at = 1;
    qsizetype writesAnswered = 0;
    for (int turn = 0; turn < kMaxTurns && reporter.finishedCount == 0; ++turn) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qsizetype writes = line.writes().size();
        if (writes > writesAnswered && engine.listening() && at < size) {
            writesAnswered = writes;
            const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
            line.inject(
                QByteArray(reinterpret_cast<const char*>(data + at + 1), qsizetype(length)));
            at += 1 + length;
        }
    }
    require(reporter.finishedCount <= 1);
    if (reporter.finishedCount == 0) {
        // Out of answers and still waiting past every limit: only cancel may end it now.
        engine.cancel();
        require(reporter.result == core::DownloadResult::Cancelled);
    }
    require(reporter.finishedCount == 1);
    require(!engine.running());
    require(!line.isOpen());
    // A download counted as done has sent the end frame last.
    if (reporter.result == core::DownloadResult::Programmed)
        require(line.writes().last().endsWith(QByteArray::fromHex("46B96A000682F216")));
    return 0;
}
