#include "board.h"

#include "network_address.h"
#include "port_refusal.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <utility>

namespace cli {

namespace {

// The engines' words point at the window's boxes; on the command line they name the option.
struct Rewording {
    const char* window;
    const char* commandLine;
};
constexpr Rewording kRewordings[] = {
    {"请给出 IRC 频率 (MHz)", "请用 --clock MHZ 给出 IRC 频率"},
};

QString inCommandLineWords(QString text) {
    for (const Rewording& r : kRewordings)
        text.replace(QString::fromUtf8(r.window), QString::fromUtf8(r.commandLine));
    return text;
}

// Why the device cannot be had, as the window would tell it; empty when nothing is known.
// The device is looked at, not opened: opening a serial port raises its modem lines, which
// can reset a board.
QString refusalReasonFor(const QString& devicePath) {
    // A network port's reason came with the failure itself, naming host and port.
    if (devicePath.isEmpty() || platform::looksLikeNetworkPort(devicePath)) return {};
    platform::OpenFailure failure;
    failure.devicePath = devicePath;
    const QByteArray path = QFile::encodeName(devicePath);
    if (::access(path.constData(), F_OK) != 0) {
        failure.kind = platform::OpenFailureKind::Missing;
        failure.error = ENOENT;
    } else if (::access(path.constData(), R_OK | W_OK) != 0) {
        failure.kind = platform::OpenFailureKind::PermissionDenied;
        failure.error = EACCES;
    } else if (!platform::programsHolding(devicePath).others.isEmpty()) {
        failure.kind = platform::OpenFailureKind::Busy;
        failure.error = EBUSY;
    } else {
        return {};
    }
    return platform::portRefusalReason(-1, failure);
}

} // namespace

Board::Board(int index, BoardOutcome identity, qint64 payloadBytes, Output& output, QObject* parent)
    : QObject(parent), index_(index), state_(std::move(identity)), payloadBytes_(payloadBytes),
      output_(output) {}

Board::~Board() = default;

void Board::start(const core::DownloadRequest& request,
                  std::unique_ptr<core::DownloadEngine> engine) {
    clock_.start();
    phaseClock_.start();
    output_.started(index_, state_);
    engine_ = std::move(engine);
    if (!engine_) {
        finished(core::DownloadResult::FileError,
                 QStringLiteral("no download engine for this device's family"));
        return;
    }
    transport_ = std::make_unique<core::SerialTransport>();
    core::DownloadRequest mine = request;
    mine.portPath = state_.devicePath;
    engine_->start(mine, *transport_, *this);
}

void Board::refuse(core::DownloadResult result, const QString& message) {
    refusedUnopened_ = true;
    clock_.start();
    output_.started(index_, state_);
    finished(result, message);
}

void Board::tookSerialNumber(std::uint64_t number) {
    state_.serialNumber = QString::number(number);
    output_.logLine(index_, state_, QStringLiteral("serial number %1").arg(number));
}

void Board::cancel() {
    if (engine_ && !isDone()) engine_->cancel();
}

void Board::abandon() {
    if (isDone()) return;
    engine_.reset();
    transport_.reset();
    finished(core::DownloadResult::Cancelled,
             QStringLiteral("the download did not stop in time; the line was closed"));
}

void Board::status(const QString& text) {
    if (isDone()) return;
    if (text != state_.stage) previousStage_ = std::exchange(state_.stage, text);
    output_.status(index_, state_, inCommandLineWords(text));
}

void Board::logLine(const QString& line) {
    if (isDone()) return;
    output_.logLine(index_, state_, inCommandLineWords(line));
}

void Board::identified(const core::ChipIdentity& identity) {
    if (isDone()) return;
    // A unique ID read after the chip was named adds nothing to say: it is kept for the
    // ending and the record, and the chip is not named twice.
    const bool onlyTheUid = state_.identity && state_.identity->partId == identity.partId &&
                            state_.identity->partName == identity.partName &&
                            state_.identity->bootLoaderVersion == identity.bootLoaderVersion &&
                            state_.identity->requestedClockHz == identity.requestedClockHz &&
                            state_.identity->reachedClockHz == identity.reachedClockHz;
    state_.identity = identity;
    if (onlyTheUid) return;
    output_.identified(index_, state_);
}

void Board::traceLine(const QString& line) {
    if (isDone()) return;
    output_.trace(index_, state_, line);
}

void Board::diagnosis(const QString& text) {
    if (isDone()) return;
    output_.logLine(index_, state_, text);
}

void Board::failedStep(const QString& step) {
    if (isDone()) return;
    failedStep_ = step;
}

void Board::blockStatus(const QString& text) {
    if (isDone()) return;
    state_.stage = text;
    output_.blockStatus(index_, state_, text);
}

void Board::progress(int percent) {
    if (isDone()) return;
    if (percent == 0 && state_.percent > 0) {
        // Engines set the bar back to 0 as they end, and before a phase that starts over:
        // held back until the next phase shows, so a finished bar never reads 0 %.
        percentBeforeReset_ = state_.percent;
        heldBackZero_ = true;
        return;
    }
    if (heldBackZero_) {
        heldBackZero_ = false;
        state_.percent = 0;
        phaseClock_.start();
        phaseStartPercent_ = 0;
    }
    // A phase that starts over (writing, then reading back) has a rate of its own.
    if (percent < state_.percent) {
        phaseClock_.start();
        phaseStartPercent_ = percent;
    }
    state_.percent = percent;
    const qint64 ms = phaseClock_.elapsed();
    const double rate =
        ms > 0 && payloadBytes_ > 0
            ? double(payloadBytes_) * (percent - phaseStartPercent_) / 100.0 * 1000.0 / double(ms)
            : 0.0;
    output_.progress(index_, state_, rate);
}

void Board::finished(core::DownloadResult result, const QString& message) {
    if (isDone()) return;
    state_.result = result;
    // Texts made for a message box break lines with bare CRs, which a terminal draws over
    // the line: line feeds here.
    state_.message = inCommandLineWords(message);
    state_.message.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    state_.message.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (result != core::DownloadResult::Programmed) {
        // Engines end by showing their last word as the status and setting the progress back
        // to 0; the stage that failed and how far it got are what came before, unless the
        // engine named the step that failed.
        if (!failedStep_.isEmpty())
            state_.stage = failedStep_;
        else if (!state_.stage.isEmpty() && message.startsWith(state_.stage))
            state_.stage = previousStage_;
        if (state_.percent == 0 || heldBackZero_)
            state_.percent = std::max(state_.percent, percentBeforeReset_);
    } else {
        state_.percent = 100;
    }
    state_.elapsedMs = clock_.elapsed();
    if (result == core::DownloadResult::PortError && !refusedUnopened_) {
        // The engine has released the line; look once more to say why it could not be had.
        const QString reason = refusalReasonFor(state_.devicePath);
        if (!reason.isEmpty() && !state_.message.contains(reason))
            state_.message +=
                (state_.message.isEmpty() ? QString() : QStringLiteral(" — ")) + reason;
    }
    output_.finished(index_, state_);
    // The engine may still be on the stack; tell the run later.
    QMetaObject::invokeMethod(this, &Board::done, Qt::QueuedConnection);
}

} // namespace cli
