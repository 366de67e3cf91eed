/*
 * Connects a run to the production record. open parses the record address and, with --serial, the
 * serial format and counter name, then opens the record. begin adds a row per board, serialPatch
 * hands back a callback that draws the next serial number and turns it into an image patch, and
 * finish completes the row. Until open succeeds, `record_` stays null, so begin gives nullopt,
 * serialPatch gives an empty function and finish gives false.
 */
#include "production_recording.h"

#include <QFileInfo>
#include <QSysInfo>

namespace cli {

namespace {

// The counter a run uses when --serial-name is not given: the image file's base name.
QString defaultCounter(const Options& options) {
    // For example, "app.v2.hex" gives "app.v2". An empty base name or "-" falls back to
    // "firmware".
    const QString base = QFileInfo(options.firmwarePath).completeBaseName();
    return base.isEmpty() || options.firmwarePath == QLatin1String("-") ? QStringLiteral("firmware")
                                                                        : base;
}

QString familyWord(const devices::Device* device) {
    // With no device, the family field is left empty.
    if (!device) return {};
    switch (device->family) {
    case devices::Family::Lpc2000:
        return QStringLiteral("lpc");
    case devices::Family::Stm32:
        return QStringLiteral("stm32");
    case devices::Family::Stc89:
        return QStringLiteral("stc");
    }
    return {};
}

} // namespace

QString recordResult(const BoardOutcome& board) {
    // A board with no result yet is recorded as only started.
    if (!board.result) return QString::fromLatin1(record::kStarted);
    switch (*board.result) {
    case core::DownloadResult::Programmed:
        return QString::fromLatin1(record::kOk);
    case core::DownloadResult::VerifyFailed:
        return QString::fromLatin1(record::kVerifyFailed);
    case core::DownloadResult::Cancelled:
        return QString::fromLatin1(record::kCancelled);
    // Chip, file and port errors all share the one failed value.
    case core::DownloadResult::ChipFailed:
    case core::DownloadResult::FileError:
    case core::DownloadResult::PortError:
        return QString::fromLatin1(record::kFailed);
    }
    // Reached only for a result outside the listed cases.
    return QString::fromLatin1(record::kFailed);
}

ProductionRecording::ProductionRecording(const Options& options) : options_(options) {}

ProductionRecording::~ProductionRecording() = default;

QString ProductionRecording::open() {
    QString why;
    const auto address = record::parseRecordAddress(options_.recordAddress, &why);
    // Each failure returns its reason and leaves `record_` null.
    if (!address) return why;
    // The format and counter are read only when a serial address is given, so --serial settings
    // without it are ignored.
    if (options_.serialAddress) {
        format_ = record::parseSerialFormat(options_.serialFormat, &why);
        if (!format_) return why;
        counter_ = options_.serialName.isEmpty() ? defaultCounter(options_) : options_.serialName;
    }
    record_ = std::make_unique<record::ProductionRecord>(*address);
    if (!record_->open(&why)) {
        // Dropping the failed record keeps begin and finish returning early afterwards.
        record_.reset();
        return why;
    }
    return {};
}

std::optional<qint64> ProductionRecording::begin(const BoardOutcome& board, QString* why) {
    if (!record_) return std::nullopt;
    record::StartedDownload started;
    started.startedAt = QDateTime::currentDateTimeUtc();
    started.station = QSysInfo::machineHostName();
    started.port = board.port;
    started.family = familyWord(options_.device);
    started.partName = board.chip;
    // Standard input gets no image path. A file gets its absolute path, so rows written from
    // different working directories agree.
    started.imagePath = options_.firmwarePath == QLatin1String("-")
                            ? QString()
                            : QFileInfo(options_.firmwarePath).absoluteFilePath();
    started.imageSha256 = board.imageSha256;
    // A negative byte count is stored as 0.
    started.imageBytes = std::max<qint64>(board.imageBytes, 0);
    started.toolVersion = QStringLiteral(MCU_FLASH_VERSION);
    return record_->begin(started, why);
}

std::function<std::optional<core::ImagePatch>(QString*)>
ProductionRecording::serialPatch(qint64 row, std::function<void(std::uint64_t)> given) {
    // Returns an empty function rather than a callback, so the caller can tell there is no serial
    // to lay in.
    if (!record_ || !format_ || !options_.serialAddress) return {};
    // Captures `this`, so the recording must outlive the callback.
    return [this, row, given = std::move(given)](QString* why) -> std::optional<core::ImagePatch> {
        // The start number, 1 when not given, is used only when the counter is new.
        const auto taken =
            record_->takeSerial(row, counter_, options_.serialStart.value_or(1), why);
        if (!taken) return std::nullopt;
        // Set once, on the first serial drawn from a counter that already existed.
        if (!taken->counterIsNew && options_.serialStart && startNote_.isEmpty())
            startNote_ = QStringLiteral("--serial-start %1 not used: the counter \"%2\" exists "
                                        "and goes on from its own next number")
                             .arg(*options_.serialStart)
                             .arg(counter_);
        // `given` hears the number before encoding, so it is reported even when encoding then
        // fails.
        if (given) given(taken->number);
        // The number is spent either way: a board that cannot carry it keeps it in its row.
        const auto bytes = record::encodeSerial(*format_, taken->number, why);
        if (!bytes) return std::nullopt;
        return core::ImagePatch{*options_.serialAddress, *bytes};
    };
}

bool ProductionRecording::finish(qint64 row, const BoardOutcome& board, QString* why) {
    if (!record_) return false;
    record::FinishedDownload finished;
    finished.finishedAt = QDateTime::currentDateTimeUtc();
    if (board.identity) {
        finished.partName = board.identity->partName;
        finished.partId = board.identity->partId;
        finished.chipUid = board.identity->chipUid;
    }
    finished.result = recordResult(board);
    // An empty result also compares unequal, so started-only rows carry a message too. Only the
    // last line, trimmed, is kept: "erase\nfailed: timeout" gives "failed: timeout".
    if (board.result != core::DownloadResult::Programmed)
        finished.message = board.message.section(QLatin1Char('\n'), -1).trimmed();
    finished.elapsedMs = board.elapsedMs;
    return record_->finish(row, finished, why);
}

} // namespace cli
