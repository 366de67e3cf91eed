/*
 * Builds the STM32 listing: first every part of devices::stm32Parts(), then the compatible chips
 * of devices::stm32Clones(), each as product ID, name, flash size and erase-unit layout. The
 * anonymous-namespace helpers turn sizes, runs and IDs into the text that both forms share. With
 * `json` set, the headers are left out and each chip becomes one compact JSON object on its own
 * line, keyed "stm32Part" or "stm32Clone" so a reader can tell the two lists apart.
 */
#include "stm32_part_listing.h"

#include "output.h"
#include "stm32_clones.h"
#include "stm32_parts.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace cli {

namespace {

// Sizes from 1024 up are shown in whole KB, rounded down: 1536 gives "1 KB", while 512 gives "512
// B".
QString sizeText(std::uint32_t bytes) {
    return bytes >= 1024 ? QStringLiteral("%1 KB").arg(bytes / 1024)
                         : QStringLiteral("%1 B").arg(bytes);
}

// "32 x 1 KB pages", "4 x 16 KB + 64 KB + 7 x 128 KB sectors"
QString layoutText(const devices::Stm32Part& part) {
    QStringList runs;
    // A run of one unit shows only its size: runs {4, 16384} and {1, 65536} give "4 x 16 KB" and
    // "64 KB".
    for (const devices::Stm32EraseUnits& run : part.units)
        runs << (run.count == 1
                     ? sizeText(run.bytes)
                     : QStringLiteral("%1 x %2").arg(run.count).arg(sizeText(run.bytes)));
    return runs.join(QStringLiteral(" + ")) + (part.layout == devices::Stm32Layout::Sectors
                                                   ? QStringLiteral(" sectors")
                                                   : QStringLiteral(" pages"));
}

QString productIdText(const devices::Stm32Part& part) {
    // At least three hex digits, zero-padded, with only the digits upper-cased: 0x12 gives "0x012"
    // and 0x41a gives "0x41A".
    return QStringLiteral("0x") +
           QStringLiteral("%1").arg(part.productId, 3, 16, QLatin1Char('0')).toUpper();
}

} // namespace

QString stm32PartListing(bool json) {
    QString text;
    if (!json) text += QStringLiteral("STM32 parts that --device stm32 identifies:\n");
    for (const devices::Stm32Part& part : devices::stm32Parts()) {
        const QString name = QString::fromUtf8(part.name);
        if (json) {
            QJsonObject o;
            o[QStringLiteral("stm32Part")] = name;
            o[QStringLiteral("productId")] = productIdText(part);
            o[QStringLiteral("series")] = QString::fromLatin1(part.series);
            // Widened to 64 bits before scaling, so the byte count cannot wrap in the
            // multiplication.
            o[QStringLiteral("flashBytes")] = qint64(part.maxFlashKb) * 1024;
            o[QStringLiteral("layout")] = layoutText(part);
            o[QStringLiteral("eraseCommand")] =
                QStringLiteral("0x%1").arg(part.eraseCommand, 2, 16, QLatin1Char('0'));
            o[QStringLiteral("writeUnitBytes")] = part.writeGranularity;
            text += QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) +
                    QLatin1Char('\n');
            // A JSON line replaces the text row, so the column formatting below is skipped.
            continue;
        }
        text += QStringLiteral("  ") + productIdText(part) + QStringLiteral("  ") +
                padColumns(name, 32) +
                QStringLiteral("%1 KB").arg(part.maxFlashKb).rightJustified(8) +
                QStringLiteral("  ") + layoutText(part) + QLatin1Char('\n');
    }
    if (!json)
        text += QStringLiteral("Compatible chips of other makers (--device stm32 tells them "
                               "apart too, or name them):\n");
    for (const devices::Stm32Clone& clone : devices::stm32Clones()) {
        const devices::Stm32Part& part = clone.part;
        // The erase note below: with maxFlashKb 128 and pagedBytes 65536 it reads "whole-flash
        // erase past 64 KB"; with pagedBytes at or above the full flash it stays empty.
        const QString name = QString::fromUtf8(part.name);
        // Where not every chip numbers its pages alike, the whole flash is erased.
        const QString erase =
            clone.pagedBytes == 0 ? QStringLiteral("whole-flash erase")
            : clone.pagedBytes < part.maxFlashKb * 1024u
                ? QStringLiteral("whole-flash erase past %1 KB").arg(clone.pagedBytes / 1024)
                : QString();
        if (json) {
            QJsonObject o;
            o[QStringLiteral("stm32Clone")] = name;
            o[QStringLiteral("device")] = QString::fromLatin1(clone.deviceName);
            o[QStringLiteral("productId")] = productIdText(part);
            o[QStringLiteral("flashBytes")] = qint64(part.maxFlashKb) * 1024;
            o[QStringLiteral("layout")] = layoutText(part);
            // JSON gives the raw paged byte count instead of the erase note; 0 means the whole
            // flash is erased.
            o[QStringLiteral("pagedBytes")] = qint64(clone.pagedBytes);
            text += QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) +
                    QLatin1Char('\n');
            continue;
        }
        text += QStringLiteral("  ") + productIdText(part) + QStringLiteral("  ") +
                padColumns(name, 32) +
                QStringLiteral("%1 KB").arg(part.maxFlashKb).rightJustified(8) +
                QStringLiteral("  ") + layoutText(part) +
                (erase.isEmpty() ? QString() : QStringLiteral(", ") + erase) +
                QStringLiteral("  --device ") + QString::fromLatin1(clone.deviceName) +
                QLatin1Char('\n');
    }
    // Every row, text or JSON, ends in a newline.
    return text;
}

} // namespace cli
