// The LPC2000 engine's answer judging on arbitrary chip answers: whatever the chip says, the
// download must end exactly once, with the line released, and never hang.
//
// The first byte chooses the options (bit 0: verify after writing; bits 1-2: the image
// size); the rest is the chip's answers, one piece per 0x00 byte, each handed to the engine
// through the scripted transport and judged before the next. The engine's own timers are set
// far out of reach, so a run is driven by the input alone; a download still running when the
// input is used up is ended by its reply time-out, called directly.

#include "lpc2000_engine.h"
#include "scripted_transport.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>

namespace {

void require(bool holds) {
    if (!holds) __builtin_trap();
}

constexpr std::size_t kMaxPieces = 256;
constexpr int kTurnsPerPiece = 4;

class Recorder : public core::DownloadReporter {
public:
    void status(const QString&) override {}
    void logLine(const QString&) override {}
    void progress(int percent) override { require(percent >= 0 && percent <= 100); }
    void finished(core::DownloadResult r, const QString& message) override {
        ++endings;
        result = r;
        require(!message.isEmpty());
    }
    int endings = 0;
    core::DownloadResult result = core::DownloadResult::Programmed;
};

void turnTheLoop() {
    for (int i = 0; i < kTurnsPerPiece; ++i)
        QCoreApplication::processEvents();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::size_t kSizes[4] = {4, 64, 4100, 9000};
    core::DownloadRequest request;
    request.portPath = QStringLiteral("fuzz");
    request.verify = (data[0] & 1) != 0;
    request.image.assign(kSizes[(data[0] >> 1) & 3], 0x5A);
    request.waitFactor = 0; // data lines all at once: no pacing timer

    core::ScriptedTransport transport;
    lpc2000::Lpc2000Engine engine;
    engine.setReplyTimeoutMs(3600 * 1000);
    engine.setSyncRepeatMs(3600 * 1000);
    Recorder reporter;
    engine.start(request, transport, reporter);
    require(engine.running());

    std::size_t at = 1;
    for (std::size_t pieces = 0; at < size && pieces < kMaxPieces && reporter.endings == 0;
         ++pieces) {
        std::size_t end = at;
        while (end < size && data[end] != 0)
            ++end;
        if (end > at)
            transport.inject(
                QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(end - at)));
        turnTheLoop();
        at = end + 1;
    }
    if (reporter.endings == 0) engine.replyTimedOut();
    turnTheLoop();

    require(reporter.endings == 1);
    require(!engine.running());
    require(!transport.isOpen());
    // Written is written only once the chip has taken the whole plan (and matched it, when
    // verified); the image here is never empty.
    if (reporter.result == core::DownloadResult::Programmed) require(transport.writes().size() > 9);
    return 0;
}
