#pragma once
// The per-user settings file that stands for the registry key "Software\Velmorix".
// Values keep their kinds: integers and Booleans must read back as decimal numbers
// (Booleans as 0/1, any non-zero number reading as true); text is any text.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QSettings;

namespace platform {

class SettingsStore {
public:
    SettingsStore();
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The file behind the key; honours XDG_CONFIG_HOME.
    static QString filePath();
    static bool keyExists();
    // Creates the key (an empty settings file); false when that is impossible.
    static bool createKey();

    // Absent, or not a number: nullopt.
    std::optional<int> readInteger(const QString& name) const;
    std::optional<bool> readBool(const QString& name) const;
    // Absent: nullopt.
    std::optional<QString> readString(const QString& name) const;
    // The values read so far that were present but of the wrong kind, as "name=value" in the
    // order met, each once: a setting edited by hand that the program had to pass over.
    QStringList unusableValues() const { return unusable_; }

    void writeInteger(const QString& name, int value);
    void writeBool(const QString& name, bool value);
    void writeString(const QString& name, const QString& value);
    // Flushes to disk; false when the file could not be written.
    bool sync();

    // The device path configured for a port name such as "COM1" (group "Ports"); empty if none.
    static QString portMapping(const QString& portName);
    static void setPortMapping(const QString& portName, const QString& devicePath);

    // The USB adapter a port name was given to when it was first seen (group "PortAdapters").
    struct Adapter {
        QString identity; // empty: none remembered
        QString product;
        QString serial;
    };
    static Adapter rememberedAdapter(const QString& portName);
    // Writes only into an existing key: remembering must not create the settings file.
    static void rememberAdapter(const QString& portName, const Adapter& adapter);

private:
    std::unique_ptr<QSettings> store_;
    mutable QStringList unusable_;
};

} // namespace platform
