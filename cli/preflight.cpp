/*
 * Checks a run's options before any port opens and returns the first refusal found, or notes on
 * what it changed. preflight runs its checks in a fixed order: repeated devices, network ports,
 * the trace files, then the baud limit. Runs that do not program stop there; programming runs go
 * on to --format bin against HEX content, damage in a HEX file (except for STC89), then one size
 * and placement check per family. imageBytes loads the image the same way each family does, so the
 * size and digest reported match the bytes written.
 */
#include "preflight.h"

#include "family_capabilities.h"
#include "firmware_loader.h"
#include "flash_run.h"
#include "hex_records.h"
#include "lpc_image.h"
#include "network_ports.h"
#include "same_device.h"
#include "stc_image.h"
#include "stc_refusals.h"
#include "stm32_parts.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <optional>
#include <vector>

namespace cli {

namespace {

// Every family check asks this one question, from the path and --format, so the checks and the
// loaders agree on how the file is read.
bool readsAsHex(const Options& options) {
    return firmware::readsAsHex(options.firmwarePath, options.format);
}

// Whether some STM32 part begins a page or sector `offset` bytes into its flash. The device
// names take any part of the table, so only a start no part allows is refused here; the
// part that answers is held to its own layout before anything is erased.
bool anyPartHasBoundaryAt(std::uint32_t offset) {
    // Parts whose flash ends at or before `offset` are skipped. For the rest, the offset is mapped
    // to the unit holding it and back; the two are equal only at that unit's first byte. For
    // example, if a unit starts at 0x800, then 0x800 maps back to itself, while 0x801 maps back to
    // 0x800 and does not count.
    for (const devices::Stm32Part& part : devices::stm32Parts()) {
        if (offset >= part.maxFlashKb * 1024u) continue;
        if (devices::stm32UnitOffset(part, devices::stm32UnitAt(part, offset)) == offset)
            return true;
    }
    // Also reached when `offset` lies past the flash of every part in the table.
    return false;
}

QString stm32Refusal(const Options& options) {
    // A HEX file carries its own addresses, so a start address given with one is refused.
    if (options.startAddress && readsAsHex(options))
        return QStringLiteral(
            "--start applies to binary files: an Intel HEX file places its data itself");
    // Starts as the device's whole usable flash. Once --start is checked, it shrinks to the room
    // left after the start.
    std::uint32_t usable = options.device->usableFlashBytes();
    if (options.startAddress) {
        const std::uint32_t start = *options.startAddress;
        // `start < kFlashBase` is tested first, so the subtraction after it cannot wrap. An offset
        // equal to `usable` is already past the end.
        if (start < firmware::kFlashBase || start - firmware::kFlashBase >= usable)
            return QStringLiteral("--start 0x%1 is not in the flash of %2")
                .arg(start, 8, 16, QLatin1Char('0'))
                .arg(options.device->displayName());
        // The check runs against the whole part table. The part that actually answers is checked
        // against its own layout later.
        if (!anyPartHasBoundaryAt(start - firmware::kFlashBase))
            return QStringLiteral("--start 0x%1 is on no page or sector boundary of any STM32 "
                                  "part: erasing from there would erase the bytes before it")
                .arg(start, 8, 16, QLatin1Char('0'));
        // For example, 64 KiB usable with a start offset of 0x4000 leaves 48 KiB for the file.
        usable -= start - firmware::kFlashBase;
    }
    // An empty result means the file loads and fits in `usable`.
    return firmware::loadRefusal(options.firmwarePath, usable, options.format);
}

QString lpcRefusal(const Options& options) {
    if (!readsAsHex(options))
        return QStringLiteral("%1 takes Intel HEX files only").arg(options.device->displayName());
    const LpcLoadResult loaded =
        loadLpcImage(options.firmwarePath, lpcImageLimitFor(options.device));
    // The loader's own limit is tested before the device's usable flash, which can be smaller.
    if (loaded.status == LpcLoadResult::Status::TooLarge) return lpcTooLargeText(loaded);
    if (loaded.status == LpcLoadResult::Status::Loaded &&
        loaded.image.size() > options.device->usableFlashBytes())
        return tooLargeForPart(loaded.image.size(), options.device->usableFlashBytes());
    // A file that loads but holds no bytes is refused here too.
    if (loaded.status == LpcLoadResult::Status::Loaded && loaded.image.empty())
        return QStringLiteral("文件中没有可下载的代码");
    return {};
}

// The STC models a device name allows: the one it names, or every model for "stc".
std::vector<const devices::StcModel*> allowedStcModels(const devices::Device* device) {
    // A device with a named model yields that one model. Any-STC yields every model. Any other
    // device yields none, and then stcModelRefusal refuses nothing.
    std::vector<const devices::StcModel*> models;
    if (device->stcModel) {
        models.push_back(device->stcModel);
    } else if (devices::isAnyStc(device)) {
        for (const devices::StcModel& model : devices::stcModels())
            models.push_back(&model);
    }
    return models;
}

// --clock and --eeprom against the models the device name allows: refused here when no
// model could take them; the model that answers is held to its own limits.
QString stcModelRefusal(const Options& options) {
    const std::vector<const devices::StcModel*> models = allowedStcModels(options.device);
    // No model means nothing to hold --clock or --eeprom against.
    if (models.empty()) return {};
    if (options.clockMHz) {
        // --clock is given in MHz; the model checks take Hz, so 11.0592 becomes 11059200.
        const double hz = *options.clockMHz * 1e6;
        bool someModelTakes = false;
        std::optional<stc::ClockSpan> widest;
        for (const devices::StcModel* model : models) {
            // Models whose series has no trim span are left out of both the acceptance test and
            // the range. If every model is left out, `widest` stays empty and no clock refusal
            // follows.
            const auto span = stc::trimSpan(model->series);
            if (!span) continue;
            // One model that accepts the clock is enough to pass the whole check.
            someModelTakes = someModelTakes || stc::clockRefusal(*model, hz).isEmpty();
            // The span grows to the lowest low and the highest high seen. For example, spans of
            // 4–35 MHz and 6–40 MHz make 4–40 MHz.
            widest = stc::ClockSpan{
                widest ? std::min(widest->lowestHz, span->lowestHz) : span->lowestHz,
                widest ? std::max(widest->highestHz, span->highestHz) : span->highestHz};
        }
        // With a single model, that model's own refusal is more exact than a message about a
        // range.
        if (!someModelTakes && widest && models.size() == 1)
            return stc::clockRefusal(*models.front(), hz);
        // With several models, the message names the widest span any of them can trim to.
        if (!someModelTakes && widest)
            return QStringLiteral("IRC 频率 %1 超出所有 STC 型号的调频范围（%2 ~ %3）！")
                .arg(stc::megahertzText(hz), QString::number(widest->lowestHz / 1e6),
                     stc::megahertzText(widest->highestHz));
    }
    if (!options.eepromPath.isEmpty()) {
        const stc::LoadedImage eeprom = stc::loadEepromFile(options.eepromPath);
        // A file that cannot be loaded is refused before its size is looked at.
        if (!eeprom.refusal.isEmpty()) return eeprom.refusal;
        if (models.size() == 1) return stc::eepromRefusal(*models.front(), eeprom.bytes.size());
        // With several models, the EEPROM image is refused only when it is larger than the largest
        // EEPROM among them.
        std::uint32_t largest = 0;
        for (const devices::StcModel* model : models)
            largest = std::max(largest, model->eepromBytes);
        // The widening to 64 bits keeps the comparison unsigned and lossless whatever the size
        // type is.
        if (std::uint64_t(eeprom.bytes.size()) > largest)
            return QStringLiteral("EEPROM 映像太大 (%1 Byte)，超出所有 STC 型号的 EEPROM 容量"
                                  "（最大 %2 Byte）！")
                .arg(eeprom.bytes.size())
                .arg(largest);
    }
    return {};
}

QString stc89Refusal(const Options& options) {
    // The --clock and --eeprom refusals come before anything about the firmware file.
    if (const QString refusal = stcModelRefusal(options); !refusal.isEmpty()) return refusal;
    // The file would be read as HEX and refused for its first byte that is no record.
    if (!readsAsHex(options))
        return QStringLiteral("%1: the STC download takes Intel HEX files only")
            .arg(options.device->displayName());
    const stc::LoadedImage loaded = stc::loadImageFile(options.firmwarePath);
    if (!loaded.refusal.isEmpty()) return loaded.refusal;
    // Checked against `flashBytes` of the named device, not the usable-flash figure the other
    // families use.
    if (std::size_t(loaded.bytes.size()) > options.device->flashBytes)
        return stc::tooLargeText(std::size_t(loaded.bytes.size()), options.device->displayName(),
                                 options.device->flashBytes);
    return {};
}

// "--format bin" says the file is raw bytes; an Intel HEX file would then be written as its
// text. A damaged HEX file is HEX all the same: text whose first line is a record.
QString formatConflict(const Options& options) {
    // Only an explicit binary format can clash with HEX content.
    if (options.format != hexrecords::FileFormat::Binary) return {};
    QFile file(options.firmwarePath);
    // A file that cannot be opened is not refused here; the family check that loads it reports
    // that.
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray text = file.readAll();
    // Printable ASCII plus CR, LF and tab count as text.
    const bool allText = std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t';
    });
    // The file counts as HEX when the parser takes it, or when it is all text whose first
    // non-blank character is ':'. The second test catches damaged HEX the parser rejects.
    if (!hexrecords::isIntelHexText(text) && !(allText && text.trimmed().startsWith(':')))
        return {};
    return QStringLiteral("--format bin, but %1 is Intel HEX: its text would be written as raw "
                          "bytes. Leave out --format bin to write the data it holds")
        .arg(options.firmwarePath);
}

// The trace file must be writable before any chip is touched.
QString traceRefusal(const Options& options) {
    // No --trace, so there is nothing to check.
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
    // Opening with Truncate already empties each trace file here, even when a later check refuses
    // the run.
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
    // With one port the path is used as given. With several, a 1-based suffix is added: "run.log"
    // for three ports gives run.log.1 to run.log.3.
    if (options.tracePath.isEmpty() || options.ports.size() <= 1) return options.tracePath;
    return QStringLiteral("%1.%2").arg(options.tracePath).arg(board + 1);
}

Preflight preflight(Options& options) {
    Preflight result;
    const auto resolve = [](const QString& port) { return resolvePort(port, nullptr); };
    // Each check returns at its first refusal, so later checks never see options an earlier one
    // rejected.
    result.refusal = sameDeviceRefusal(options.ports, resolve);
    if (!result.refusal.isEmpty()) return result;
    result.refusal = networkPortRefusal(options, resolve);
    if (!result.refusal.isEmpty()) return result;
    const devices::Family family = options.device->family;
    result.refusal = traceRefusal(options);
    if (!result.refusal.isEmpty()) return result;
    // A result of 0 means this device has no baud limit.
    const std::uint32_t fastest = core::fastestBaudFor(options.device);
    // The rate is only ever lowered. The change is reported as a note, not a refusal.
    if (fastest != 0 && options.baud && *options.baud > fastest) {
        // A part with a layout of its own has a limit of its own, and is named.
        const auto series = core::possibleSeries(options.device);
        // The name given is the device's display name when it is an LPC part with its own layout;
        // otherwise it is the name of the first possible series.
        result.notes << QStringLiteral("%3 boot loaders go no faster than %1 baud: using %1, "
                                       "not %2")
                            .arg(fastest)
                            .arg(*options.baud)
                            .arg(options.device->lpc && options.device->lpc->ownLayout()
                                     ? options.device->displayName()
                                     : QLatin1String(series.front()->name));
        // `options` is changed in place, so the caller runs at the clamped rate.
        options.baud = fastest;
    }
    // Runs that do not program write no file, so the file checks are skipped.
    if (options.operation != core::DownloadOperation::Program) return result;
    result.refusal = formatConflict(options);
    if (!result.refusal.isEmpty()) return result;
    // STC89 is skipped here because stc89Refusal loads the file itself and reports the failure.
    if (family != devices::Family::Stc89 && readsAsHex(options)) {
        if (const auto damage = hexrecords::findDamage(options.firmwarePath)) {
            result.refusal = hexrecords::refusalText(*damage);
            return result;
        }
    }
    // Each family's check leaves the refusal empty when the run may go on.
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
    // Only a programming run writes an image.
    if (options.operation != core::DownloadOperation::Program) return {};
    switch (options.device->family) {
    case devices::Family::Stm32: {
        std::vector<std::uint8_t> stream;
        std::vector<std::uint8_t> image(firmware::kFirmwareImageSize);
        const auto loaded =
            firmware::loadFirmware(options.firmwarePath, stream, image.data(), options.format);
        if (loaded.outcome != firmware::LoadOutcome::Loaded) return {};
        // The bytes returned come from `stream`, not from the fixed-size `image` buffer.
        return QByteArray(reinterpret_cast<const char*>(stream.data()), qsizetype(stream.size()));
    }
    case devices::Family::Lpc2000: {
        const LpcLoadResult loaded =
            loadLpcImage(options.firmwarePath, lpcImageLimitFor(options.device));
        // Any status other than Loaded, too large included, gives an empty result.
        if (loaded.status != LpcLoadResult::Status::Loaded) return {};
        return QByteArray(reinterpret_cast<const char*>(loaded.image.data()),
                          qsizetype(loaded.image.size()));
    }
    case devices::Family::Stc89:
        return stc::loadImageFile(options.firmwarePath).bytes;
    }
    // Reached only for a family value not listed above.
    return {};
}

} // namespace cli
