/*
 * Backs the settings store with a QSettings INI file at a fixed path under the user's generic
 * config location. An instance holds one QSettings for the single-value reads and writes, and
 * records in unusable_ each present integer value that fails to parse. The static port-mapping and
 * adapter functions each open a fresh QSettings, use it, and let it write back when it is
 * destroyed. Values read as text pass through textOf, so a hand-written value with commas comes
 * back as the text it was written as.
 */
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace platform {

namespace {

std::unique_ptr<QSettings> openStore() {
    return std::make_unique<QSettings>(SettingsStore::filePath(), QSettings::IniFormat);
}

// The text a value stands for. Written by hand without quotes, a value with commas
// ("dtr,rts,100,-rts,100") reads back from an INI file as a list of its parts: it means the
// text with those commas.
QString textOf(const QVariant& value) {
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    // Any other kind, including an integer stored by writeInteger, converts to its text.
    return value.toString();
}

} // namespace

SettingsStore::SettingsStore() : store_(openStore()) {}
SettingsStore::~SettingsStore() = default;

QString SettingsStore::filePath() {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base + QStringLiteral("/Velmorix/Velmorix.ini");
}

bool SettingsStore::keyExists() {
    return QFileInfo::exists(filePath());
}

bool SettingsStore::createKey() {
    const QFileInfo info(filePath());
    if (!QDir().mkpath(info.absolutePath())) return false;
    QFile file(info.absoluteFilePath());
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
}

std::optional<int> SettingsStore::readInteger(const QString& name) const {
    // An absent name gives nullopt and is not recorded; only a present value that fails to parse
    // joins unusable_.
    if (!store_->contains(name)) return std::nullopt;
    bool ok = false;
    const QString text = textOf(store_->value(name));
    // Trimmed first, so " 12 " reads as 12; an empty value or "abc" fails and is recorded below.
    const int value = text.trimmed().toInt(&ok);
    if (!ok) {
        const QString entry = name + QLatin1Char('=') + text;
        // Recorded once per distinct name=value text, in the order met, so reading the same bad
        // value again adds nothing.
        if (!unusable_.contains(entry)) unusable_ << entry;
        return std::nullopt;
    }
    return value;
}

std::optional<bool> SettingsStore::readBool(const QString& name) const {
    const auto number = readInteger(name);
    if (!number) return std::nullopt;
    // Any non-zero integer is true: "2" and "-1" both read as true, while text that is not a
    // number gives nullopt, as an absent value does.
    return *number != 0;
}

std::optional<QString> SettingsStore::readString(const QString& name) const {
    if (!store_->contains(name)) return std::nullopt;
    return textOf(store_->value(name));
}

void SettingsStore::writeInteger(const QString& name, int value) {
    store_->setValue(name, value);
}

void SettingsStore::writeBool(const QString& name, bool value) {
    writeInteger(name, value ? 1 : 0);
}

void SettingsStore::writeString(const QString& name, const QString& value) {
    store_->setValue(name, value);
}

// status() reflects this sync, so a file that cannot be written turns into false.
bool SettingsStore::sync() {
    store_->sync();
    return store_->status() == QSettings::NoError;
}

QString SettingsStore::portMapping(const QString& portName) {
    // With no settings file there is nothing to look up, so this returns empty without opening a
    // store.
    if (!keyExists()) return {};
    return textOf(openStore()->value(QStringLiteral("Ports/") + portName));
}

void SettingsStore::setPortMapping(const QString& portName, const QString& devicePath) {
    // The file and its folder are made first so the temporary store has somewhere to write; it
    // writes the value back when it goes out of scope.
    createKey();
    openStore()->setValue(QStringLiteral("Ports/") + portName, devicePath);
}

SettingsStore::Adapter SettingsStore::rememberedAdapter(const QString& portName) {
    if (!keyExists()) return {};
    const auto store = openStore();
    // Each port has its own group, for example PortAdapters/COM3/identity; missing keys read as
    // empty strings, so an unknown port gives an Adapter with an empty identity.
    store->beginGroup(QStringLiteral("PortAdapters/") + portName);
    return {store->value(QStringLiteral("identity")).toString(),
            store->value(QStringLiteral("product")).toString(),
            store->value(QStringLiteral("serial")).toString()};
}

void SettingsStore::rememberAdapter(const QString& portName, const Adapter& adapter) {
    if (!keyExists()) return;
    const auto store = openStore();
    store->beginGroup(QStringLiteral("PortAdapters/") + portName);
    store->setValue(QStringLiteral("identity"), adapter.identity);
    store->setValue(QStringLiteral("product"), adapter.product);
    store->setValue(QStringLiteral("serial"), adapter.serial);
}

} // namespace platform
