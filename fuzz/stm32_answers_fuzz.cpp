// The STM32 download engine fed arbitrary chip answers: whatever the boot loader sends, the
// download must end, exactly once, with the line released, and it may claim success only when
// it has written the whole image.
//
// Input: two bytes of options, then answer chunks. Options: bit 0 of the first byte asks for
// the read-back, bit 1 for the reset pulse; the rest of both bytes gives the image size (1 to
// 2048 bytes, so a few blocks). Each chunk is a header byte and up to 127 answer bytes: the
// low seven bits are the length, the high bit lets one second of quiet line pass before the
// chunk arrives. The chunks arrive one after another, each once the engine has dealt with the
// one before. When they run out, quiet seconds pass until the engine gives up. Every step is
// counted, so a run is bounded whatever the input.

#include "scripted_transport.h"
#include "stm32_engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

// The quiet-line ticks come from the input, never from the clock.
constexpr int kNeverTickMs = 24 * 60 * 60 * 1000;
// Turns of the event loop that deliver one chunk; one is enough, the rest is a safety bound.
constexpr int kDeliveryTurns = 16;
// Quiet ticks after the last chunk: more than the longest wait the engine allows. With ticks
// that never come by themselves, every erase allowance rounds up to one tick: six plus one.
constexpr int kQuietSecondsAtEnd = 64;
// The one wait the engine keeps on the clock once the chip has taken everything is a few
// milliseconds before the line is let go; far past it, the engine has hung.
constexpr int kEndingLimitMs = 5000;

class Reporter final : public core::DownloadReporter {
public:
    void status(const QString&) override {}
    void logLine(const QString& line) override { lastLine = line; }
    void progress(int percent) override { require(percent >= 0 && percent <= 100); }
    void finished(core::DownloadResult r, const QString&) override {
        ++endings;
        result = r;
    }
    QString lastLine;
    int endings = 0;
    core::DownloadResult result = core::DownloadResult::Cancelled;
};

void turnEventLoop() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void deliver(core::ScriptedTransport& transport, const QByteArray& chunk) {
    transport.inject(chunk);
    for (int turn = 0; turn < kDeliveryTurns && !transport.scriptFinished(); ++turn)
        turnEventLoop();
}

std::vector<std::uint8_t> imageOf(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = std::uint8_t(i * 7 + i / 256);
    return image;
}

std::int64_t bytesWritten(const core::ScriptedTransport& transport) {
    std::int64_t total = 0;
    for (const QByteArray& write : transport.writes())
        total += write.size();
    return total;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine's timers and the transport's deliveries need an event loop.
    static int argc = 1;
    static char name[] = "stm32_answers_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    core::DownloadRequest request;
    request.portPath = QStringLiteral("scripted");
    request.verify = (data[0] & 1) != 0;
    request.reset.pulse = (data[0] & 2) != 0;
    request.reset.pulseMs = 0;
    request.image = imageOf(1 + ((std::size_t(data[0] >> 2) | std::size_t(data[1]) << 6) % 2048));

    core::ScriptedTransport transport;
    stm32::Stm32Engine engine;
    engine.setQuietTickMs(kNeverTickMs);
    Reporter reporter;
    engine.start(request, transport, reporter);
    // Through the reset pulse, when asked for, to the sync byte.
    for (int turn = 0; turn < kDeliveryTurns && transport.writes().isEmpty(); ++turn)
        turnEventLoop();

    std::size_t at = 2;
    while (at < size && engine.running()) {
        const std::uint8_t header = data[at++];
        const std::size_t length = std::min<std::size_t>(header & 0x7F, size - at);
        if (header & 0x80) engine.countQuietTick();
        deliver(transport, QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        at += length;
    }
    for (int second = 0; second < kQuietSecondsAtEnd && engine.running(); ++second) {
        engine.countQuietTick();
        turnEventLoop();
    }
    QElapsedTimer ending;
    ending.start();
    while (engine.running() && ending.elapsed() < kEndingLimitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

    require(!engine.running());
    require(reporter.endings == 1);
    require(!transport.isOpen());
    require(engine.progressPosition() == 0);
    if (reporter.result == core::DownloadResult::Programmed) {
        // Every image byte went out in a data frame, with its count byte and checksum.
        require(bytesWritten(transport) > std::int64_t(request.image.size()));
        require(reporter.lastLine == QStringLiteral("上载完成！"));
    } else {
        require(reporter.result == core::DownloadResult::ChipFailed ||
                reporter.result == core::DownloadResult::FileError ||
                reporter.result == core::DownloadResult::VerifyFailed);
    }
    return 0;
}
