/*
 * Moves the DTR/RTS choices between a LineControlSettings value and the settings store, and turns
 * them into a download request. read and write work on a store the caller already holds. load and
 * save open the user's store themselves: load returns defaults when no key exists, and save
 * creates the key first and syncs afterwards. applyTo parses each non-empty sequence text with
 * core::parseLineSequence and stops at the first text that fails, returning a message.
 * newDownloadTracePath names a fresh trace file for each traced download.
 */
#include "line_control_settings.h"

#include "settings_store.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>

namespace {

// The names under which each field is stored; read and write must use the same ones, or a saved
// value would never be found again.
const QString kEntryValue = QStringLiteral("EntrySequence");
const QString kExitValue = QStringLiteral("ExitSequence");
const QString kSwapValue = QStringLiteral("SwapLines");
const QString kInvertValue = QStringLiteral("InvertLines");
const QString kGoValue = QStringLiteral("GoAfterWrite");
const QString kTraceValue = QStringLiteral("TraceDownloads");

// Matches "none" in any letter case, with surrounding blanks ignored, so " None " also asks for no
// exit step.
bool isNone(const QString& text) {
    return text.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
}

} // namespace

LineControlSettings LineControlSettings::read(const platform::SettingsStore& store) {
    // Each value on its own: one missing or of the wrong kind leaves only itself at its
    // default.
    LineControlSettings s;
    // Sequence texts are trimmed as they are read, so a value of only spaces reads as empty and
    // means the family's own step.
    s.entrySequence = store.readString(kEntryValue).value_or(QString()).trimmed();
    s.exitSequence = store.readString(kExitValue).value_or(QString()).trimmed();
    s.swapLines = store.readBool(kSwapValue).value_or(false);
    s.invertLines = store.readBool(kInvertValue).value_or(false);
    s.goAfterWrite = store.readBool(kGoValue).value_or(false);
    s.traceDownloads = store.readBool(kTraceValue).value_or(false);
    return s;
}

LineControlSettings LineControlSettings::load() {
    // Without a key nothing is opened, and every field keeps its default.
    if (!platform::SettingsStore::keyExists()) return {};
    const platform::SettingsStore store;
    return read(store);
}

void LineControlSettings::write(platform::SettingsStore& store) const {
    store.writeString(kEntryValue, entrySequence);
    store.writeString(kExitValue, exitSequence);
    store.writeBool(kSwapValue, swapLines);
    store.writeBool(kInvertValue, invertLines);
    store.writeBool(kGoValue, goAfterWrite);
    store.writeBool(kTraceValue, traceDownloads);
}

void LineControlSettings::save() const {
    // The key is created on first save so the store has somewhere to write; sync pushes the values
    // out before the store goes away.
    if (!platform::SettingsStore::keyExists()) platform::SettingsStore::createKey();
    platform::SettingsStore store;
    write(store);
    store.sync();
}

QString LineControlSettings::applyTo(core::DownloadRequest& request) const {
    // An error returns at once. If the exit text fails, the entry sequence has already been put
    // into request, and the flags below are left as the caller set them.
    if (!entrySequence.isEmpty()) {
        const core::LineSequenceParse parse = core::parseLineSequence(entrySequence);
        if (!parse.ok()) return QStringLiteral("进入序列有误：") + parse.error->chinese();
        request.lines.entry = parse.sequence;
    }
    // "none" is checked before parsing, so it never reaches parseLineSequence; it sets an empty
    // sequence instead of leaving the family's closing step.
    if (isNone(exitSequence)) {
        request.lines.exit = core::LineSequence{};
    } else if (!exitSequence.isEmpty()) {
        const core::LineSequenceParse parse = core::parseLineSequence(exitSequence);
        if (!parse.ok()) return QStringLiteral("退出序列有误：") + parse.error->chinese();
        request.lines.exit = parse.sequence;
    }
    request.lines.swapLines = swapLines;
    request.lines.invertLines = invertLines;
    request.lines.go = goAfterWrite;
    // Each traced download gets a path of its own, made here at the moment of applying.
    if (traceDownloads) request.tracePath = newDownloadTracePath();
    return {};
}

QString newDownloadTracePath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                           QStringLiteral("/traces");
    QDir().mkpath(folder);
    // The name carries local time down to milliseconds, so two downloads started a second apart
    // get different files.
    return folder +
           QStringLiteral("/download-%1.trace")
               .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")));
}
