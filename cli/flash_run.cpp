/*
 * Runs one download per named port, each on its own Board, and gathers their outcomes. start()
 * measures the payload, opens the production record once, and resolves each port. It then either
 * refuses a board with a port error or starts it with its own trace path, engine and, when
 * recording, a serial-number patch. A board's queued done signal first completes its record row,
 * then checks whether every board has ended. Once all have, the run prints the summary and emits
 * ended. A first interrupt cancels every board and starts a grace timer; a second interrupt, or
 * the timer running out, abandons them.
 */
#include "flash_run.h"

#include "engine_families.h"
#include "exit_codes.h"
#include "firmware_loader.h"
#include "hex_records.h"
#include "port_map.h"
#include "preflight.h"
#include "settings_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace cli {

namespace {

// How long cancelled engines get to release their lines before they are dropped.
constexpr int kStopGraceMs = 3000;

// A snapshot copy of every board's outcome, in port order, for the summary and the exit code.
std::vector<BoardOutcome> outcomes(const std::vector<std::unique_ptr<Board>>& boards) {
    std::vector<BoardOutcome> list;
    for (const auto& board : boards)
        list.push_back(board->outcome());
    return list;
}

} // namespace

// Returns the number of data bytes that will be programmed, which Board uses to work out a rate. A
// binary file counts at its size. For a hex file, only data records count, so text, addresses and
// checksums are left out. If the file cannot be opened, the result is 0 and no rate is shown.
qint64 payloadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    if (!firmware::readsAsHex(path, hexrecords::FileFormat::Auto) &&
        !path.endsWith(QLatin1String(".hex"), Qt::CaseInsensitive))
        return file.size();
    qint64 bytes = 0;
    hexrecords::readHexRecords(file.readAll(), [&](const hexrecords::HexRecord& record) {
        if (record.type == hexrecords::kDataRecord) bytes += qint64(record.data.size());
    });
    return bytes;
}

// Returns empty when stat fails, leaving a missing path for the engine to report, or for any
// character device other than a memory device. A regular file, a directory or /dev/null gets the
// refusal.
QString notASerialPort(const QString& devicePath) {
    struct stat info {};
    if (::stat(QFile::encodeName(devicePath).constData(), &info) != 0) return {};
    // Memory devices (/dev/null, /dev/zero, ...) are character devices with major number 1.
    if (S_ISCHR(info.st_mode) && major(info.st_rdev) != 1) return {};
    return QStringLiteral("%1 is not a serial port").arg(devicePath);
}

// Names that are not COMn are returned unchanged and used as device paths. "com3" matches without
// regard to case and becomes index 2. "COM0" does not match, so it is tried as a path.
QString resolvePort(const QString& port, QString* why) {
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]*)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = comName.match(port);
    if (!match.hasMatch()) return port;
    const int index = match.captured(1).toInt() - 1;
    // Where the names are mapped, so that the user can map one.
    const QString map = QStringLiteral("[Ports] in %1").arg(platform::SettingsStore::filePath());
    if (index >= platform::kPortNameCount) {
        if (why)
            *why = QStringLiteral("%1 maps to no device: there are only the port names COM1 to "
                                  "COM%2, mapped in %3; or give the device path")
                       .arg(port.toUpper())
                       .arg(platform::kPortNameCount)
                       .arg(map);
        return {};
    }
    const QString path = platform::devicePathForPort(index);
    // An unmapped name gives an empty path. The reason is written only when `why` is given.
    if (path.isEmpty() && why)
        *why = QStringLiteral("%1 maps to no device now: map it in %2 (%1=/dev/ttyUSB0), or give "
                              "the device path (see --list-ports)")
                   .arg(platform::portName(index), map);
    return path;
}

FlashRun::FlashRun(const Options& options, Output& output, EngineMaker makeEngine, QObject* parent)
    : QObject(parent), options_(options), output_(output), makeEngine_(std::move(makeEngine)) {
    // With no maker given, each family gets its usual engine.
    if (!makeEngine_)
        makeEngine_ = [](const devices::Device& device) { return core::makeEngine(device); };
    // When the grace period runs out, every board is abandoned. Boards that have already ended
    // ignore abandon().
    stopGuard_.setSingleShot(true);
    connect(&stopGuard_, &QTimer::timeout, this, [this] {
        for (const auto& board : boards_)
            board->abandon();
    });
}

FlashRun::~FlashRun() = default;

void FlashRun::start() {
    const QByteArray image = imageBytes(options_);
    // A read-out or an erase has no firmware file to measure.
    const bool writes = options_.operation == core::DownloadOperation::Program;
    // When imageBytes gives the image itself, its size is the payload. Otherwise a program run
    // measures the firmware file, and a read-out or an erase without an image gets 0.
    const qint64 payload =
        image.isEmpty() && writes ? payloadBytes(options_.firmwarePath) : image.size();
    const core::DownloadRequest request = downloadRequest(options_);
    QString recordProblem;
    // The record is opened once for all boards. If opening fails, the problem is noted here and
    // becomes every usable board's refusal below.
    if (!options_.recordAddress.isEmpty()) {
        recording_ = std::make_unique<ProductionRecording>(options_);
        recordProblem = recording_->open();
        // No board is started without its row: the run ends as a port or database error.
        if (!recordProblem.isEmpty()) output_.note(recordProblem);
    }
    for (const QString& port : options_.ports) {
        BoardOutcome identity;
        identity.port = port;
        identity.chip = options_.device->displayName();
        identity.operation = options_.operation;
        if (!image.isEmpty()) {
            identity.imageBytes = image.size();
            identity.imageSha256 = QString::fromLatin1(
                QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        }
        QString why;
        identity.devicePath = resolvePort(port, &why);
        // A reason from resolvePort is kept when no path was found. Once a path exists, only
        // notASerialPort can give a reason.
        if (!identity.devicePath.isEmpty()) why = notASerialPort(identity.devicePath);
        // A board's index is its position in boards_. rows_ gains one entry per board, so
        // rows_[index] is always that board's row or empty.
        auto board = std::make_unique<Board>(int(boards_.size()), identity, payload, output_);
        const std::size_t index = boards_.size();
        // The row is completed before boardDone, so recordIncomplete_ is already set when the
        // summary and the exit code are worked out.
        connect(board.get(), &Board::done, this, [this, index] {
            recordEnd(index);
            boardDone();
        });
        boards_.push_back(std::move(board));
        rows_.emplace_back();
        Board* mine = boards_.back().get();
        // A row is begun only for a usable port. begin() can refuse the board by filling `why`.
        if (why.isEmpty() && recording_) {
            if (!recordProblem.isEmpty())
                why = recordProblem;
            else
                rows_.back() = recording_->begin(identity, &why);
        }
        // A refused board ends at once as a port error and its engine is never made.
        if (!why.isEmpty()) {
            mine->refuse(core::DownloadResult::PortError, why);
            continue;
        }
        core::DownloadRequest own = request;
        own.tracePath = traceFileFor(options_, int(index));
        // A board with a row also reads the chip's unique ID. Its image gets a serial number,
        // which the callback passes on to the board.
        if (rows_.back()) {
            own.readChipUid = true;
            own.imagePatch = recording_->serialPatch(
                *rows_.back(), [mine](std::uint64_t number) { mine->tookSerialNumber(number); });
        }
        mine->start(own, makeEngine_(*options_.device));
    }
}

// Signals after the run has ended are ignored. The first signal is kept for the exit status, for
// example 2 becomes 130. A repeat does not replace it; it abandons every board at once.
void FlashRun::interrupt(int signalNumber) {
    if (ended_) return;
    if (interruptSignal_ != 0) {
        output_.note(QStringLiteral("stopping now"));
        for (const auto& board : boards_)
            board->abandon();
        return;
    }
    interruptSignal_ = signalNumber;
    output_.note(QStringLiteral("stopping: cancelling every download (again to stop at once)"));
    for (const auto& board : boards_)
        board->cancel();
    stopGuard_.start(kStopGraceMs);
}

void FlashRun::recordEnd(std::size_t index) {
    if (!recording_ || index >= rows_.size() || !rows_[index]) return;
    // The exchange empties the slot, so each row is finished at most once.
    const qint64 row = *std::exchange(rows_[index], std::nullopt);
    QString why;
    // A row that cannot be completed only turns an otherwise clean run into status 5.
    if (!recording_->finish(row, boards_[index]->outcome(), &why)) {
        recordIncomplete_ = true;
        output_.note(why);
    }
}

void FlashRun::boardDone() {
    if (ended_) return;
    // The summary waits until the last board has ended, whatever order the boards end in.
    for (const auto& board : boards_)
        if (!board->isDone()) return;
    ended_ = true;
    // Stopping the timer keeps a late timeout from abandoning boards that have already been
    // summarised.
    stopGuard_.stop();
    if (recording_ && !recording_->startNote().isEmpty()) output_.note(recording_->startNote());
    output_.summary(outcomes(boards_), exitCode());
    emit ended();
}

int FlashRun::exitCode() const {
    const int code = combinedExitCode(outcomes(boards_), interruptSignal_);
    // For example, all boards programmed but one row left incomplete gives 5. Any board failure or
    // an interruption keeps its own status.
    return code == kExitProgrammed && recordIncomplete_ ? kExitNotRecorded : code;
}

} // namespace cli
