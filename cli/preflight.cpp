#include "preflight.h"

#include "firmware_loader.h"
#include "flash_run.h"
#include "hex_records.h"
#include "lpc2000_engine.h"
#include "lpc_image.h"
#include "network_ports.h"
#include "stc89_image.h"

#include <QFile>
#include <QFileInfo>

namespace cli {

namespace {

bool readsAsHex(const Options& options) {
    return firmware::readsAsHex(options.firmwarePath, options.format);
}

QString stm32Refusal(const Options& options) {
    if (options.startAddress && readsAsHex(options))
        return QStringLiteral(
            "--start applies to binary files: an Intel HEX file places its data itself");
    std::uint32_t usable = options.device->usableFlashBytes();
    if (options.startAddress) {
        const std::uint32_t start = *options.startAddress;
        if (start < firmware::kFlashBase || start - firmware::kFlashBase >= usable)
            return QStringLiteral("--start 0x%1 is not in the flash of %2")
                .arg(start, 8, 16, QLatin1Char('0'))
                .arg(options.device->displayName());
        usable -= start - firmware::kFlashBase;
    }
    return firmware::tooLargeRefusal(options.firmwarePath, usable, options.format);
}

QString lpcRefusal(const Options& options) {
    if (!readsAsHex(options)) return QStringLiteral("LPC2000 takes Intel HEX files only");
    const LpcLoadResult loaded =
        loadLpcImage(options.firmwarePath, lpcImageLimitFor(options.device));
    if (loaded.status == LpcLoadResult::Status::TooLarge) return lpcTooLargeText(loaded);
    if (loaded.status == LpcLoadResult::Status::Loaded &&
        loaded.image.size() > options.device->usableFlashBytes())
        return tooLargeForPart(loaded.image.size(), options.device->usableFlashBytes());
    return {};
}

QString stc89Refusal(const Options& options) {
    const stc89::LoadedImage loaded = stc89::loadImageFile(options.firmwarePath);
    if (!loaded.refusal.isEmpty()) return loaded.refusal;
    if (std::size_t(loaded.bytes.size()) > options.device->flashBytes)
        return stc89::tooLargeText(std::size_t(loaded.bytes.size()), options.device->displayName(),
                                   options.device->flashBytes);
    return {};
}

// The trace file must be writable before any chip is touched.
QString traceRefusal(const Options& options) {
    if (options.tracePath.isEmpty()) return {};
    // The trace file is written over: never the firmware or the read-out file.
    for (const QString& other : {options.firmwarePath, options.readPath}) {
        if (other.isEmpty() || other == QLatin1String("-")) continue;
        for (int board = 0; board < int(options.ports.size()); ++board)
            if (QFileInfo(traceFileFor(options, board)).absoluteFilePath() ==
                QFileInfo(other).absoluteFilePath())
                return QStringLiteral("--trace %1 would write over %2")
                    .arg(options.tracePath, other);
    }
    for (int board = 0; board < int(options.ports.size()); ++board) {
        QFile file(traceFileFor(options, board));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("--trace: cannot write %1: %2")
                .arg(file.fileName(), file.errorString());
    }
    return {};
}

} // namespace

QString traceFileFor(const Options& options, int board) {
    if (options.tracePath.isEmpty() || options.ports.size() <= 1) return options.tracePath;
    return QStringLiteral("%1.%2").arg(options.tracePath).arg(board + 1);
}

Preflight preflight(Options& options) {
    Preflight result;
    result.refusal =
        networkPortRefusal(options, [](const QString& port) { return resolvePort(port, nullptr); });
    if (!result.refusal.isEmpty()) return result;
    const devices::Family family = options.device->family;
    result.refusal = traceRefusal(options);
    if (!result.refusal.isEmpty()) return result;
    const std::uint32_t lpcMaxBaud = lpc2000::Lpc2000Engine::maxBaudFor(options.device);
    if (family == devices::Family::Lpc2000 && options.baud && *options.baud > lpcMaxBaud) {
        result.notes << QStringLiteral("%3 boot loaders go no faster than %1 baud: using %1, "
                                       "not %2")
                            .arg(lpcMaxBaud)
                            .arg(*options.baud)
                            .arg(options.device->lpc && options.device->lpc->ownLayout()
                                     ? options.device->displayName()
                                     : QStringLiteral("LPC2000"));
        options.baud = lpcMaxBaud;
    }
    if (options.operation != core::DownloadOperation::Program) return result;
    if (family != devices::Family::Stc89 && readsAsHex(options)) {
        if (const auto damage = hexrecords::findDamage(options.firmwarePath)) {
            result.refusal = hexrecords::refusalText(*damage);
            return result;
        }
    }
    switch (family) {
    case devices::Family::Stm32:
        result.refusal = stm32Refusal(options);
        break;
    case devices::Family::Lpc2000:
        result.refusal = lpcRefusal(options);
        break;
    case devices::Family::Stc89:
        result.refusal = stc89Refusal(options);
        break;
    }
    return result;
}

QByteArray imageBytes(const Options& options) {
    if (options.operation != core::DownloadOperation::Program) return {};
    switch (options.device->family) {
    case devices::Family::Stm32: {
        std::vector<std::uint8_t> stream;
        std::vector<std::uint8_t> image(firmware::kFirmwareImageSize);
        const auto loaded =
            firmware::loadFirmware(options.firmwarePath, stream, image.data(), options.format);
        if (loaded.outcome != firmware::LoadOutcome::Loaded) return {};
        return QByteArray(reinterpret_cast<const char*>(stream.data()), qsizetype(stream.size()));
    }
    case devices::Family::Lpc2000: {
        const LpcLoadResult loaded =
            loadLpcImage(options.firmwarePath, lpcImageLimitFor(options.device));
        if (loaded.status != LpcLoadResult::Status::Loaded) return {};
        return QByteArray(reinterpret_cast<const char*>(loaded.image.data()),
                          qsizetype(loaded.image.size()));
    }
    case devices::Family::Stc89:
        return stc89::loadImageFile(options.firmwarePath).bytes;
    }
    return {};
}

} // namespace cli
