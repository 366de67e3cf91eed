#include "device_table.h"

#include <cstdlib>

namespace devices {

namespace {

constexpr std::uint32_t kKiB = 1024;

const LpcPart& lpcRow(int index) {
    return lpcPartsById()[std::size_t(index)];
}

const LpcPart& lpcOwnRow(int index) {
    return lpcOwnLayoutParts()[std::size_t(index)];
}

constexpr StcPart kStc89C52RC{1, "F00282", "46B96A000D84053333333333333216"};
constexpr StcPart kStc89C55RD{2, "F10582", "46B96A000D840C3333333333333916"};
constexpr StcPart kStc89C516RD{3, "F11082", "46B96A000D840C3333333333333916"};
constexpr StcPart kStc89C51RC{4, "F00182", "46B96A000D84053333333333333216"};

const StcModel& stcModelNamed(const char* name) {
    for (const StcModel& model : stcModels())
        if (QLatin1String(model.name) == QLatin1String(name)) return model;
    // The rows below name models of the table; a typo must not pass unnoticed.
    std::abort();
}

Device stcDevice(const char* name) {
    const StcModel& model = stcModelNamed(name);
    return {model.name, Family::Stc89, model.codeBytes, nullptr, nullptr, &model};
}

// "stc": whichever STC chip answers. Before it does, an image may take the 8051's whole
// 64 KB code space.
const Device kAnyStc = {"STC", Family::Stc89, 64 * kKiB, nullptr, nullptr, nullptr};

} // namespace

std::span<const Device> deviceTable() {
    // The LPC rows point into the part identification table by the ID their chip reports;
    // LPC2214 and LPC2292 are not in it and take the row of the other parts.
    static const Device kDevices[] = {
        {"LPC2214", Family::Lpc2000, 256 * kKiB, &lpcOtherPart(), nullptr},
        {"LPC2292", Family::Lpc2000, 256 * kKiB, &lpcOtherPart(), nullptr},
        {"LPC2131", Family::Lpc2000, 32 * kKiB, &lpcRow(0), nullptr},
        {"LPC2132", Family::Lpc2000, 64 * kKiB, &lpcRow(1), nullptr},
        {"LPC2136", Family::Lpc2000, 256 * kKiB, &lpcRow(2), nullptr},
        {"LPC2138", Family::Lpc2000, 512 * kKiB, &lpcRow(3), nullptr},
        // Any STM32 of the part table: the chip tells which it is, and the part's own flash
        // is checked once it has answered. Before that, files are measured against the
        // 512 KB the item has always stood for.
        {"STM32F10xxExx 家族", Family::Stm32, 512 * kKiB, nullptr, nullptr},
        {"STC89C51RC", Family::Stc89, 4 * kKiB, nullptr, &kStc89C51RC},
        {"STC89C52RC", Family::Stc89, 8 * kKiB, nullptr, &kStc89C52RC},
        {"STC89C55RD+", Family::Stc89, 20 * kKiB, nullptr, &kStc89C55RD},
        {"STC89C516RD+", Family::Stc89, 63 * kKiB, nullptr, &kStc89C516RD},
        // The STC chips of today come after the items above, so that the window's stored
        // index of every earlier choice keeps its meaning. Sizes from the model rows.
        stcDevice("STC12C5A60S2"),
        stcDevice("STC15W4K56S4"),
        stcDevice("IAP15F2K61S2"),
        stcDevice("STC15F2K60S2"),
        stcDevice("STC15L104W"),
        stcDevice("STC8A8K64S4A12"),
        stcDevice("STC8F2K08S2"),
        // The LPC parts with a layout of their own come after the items the list has always
        // had, so that a stored choice keeps its meaning.
        {"LPC1768", Family::Lpc2000, 512 * kKiB, &lpcOwnRow(0), nullptr},
        {"LPC1769", Family::Lpc2000, 512 * kKiB, &lpcOwnRow(1), nullptr},
        {"LPC1343", Family::Lpc2000, 32 * kKiB, &lpcOwnRow(2), nullptr},
        {"LPC1114", Family::Lpc2000, 32 * kKiB, &lpcOwnRow(3), nullptr},
        {"LPC812", Family::Lpc2000, 16 * kKiB, &lpcOwnRow(4), nullptr},
        {"LPC2148", Family::Lpc2000, 512 * kKiB, &lpcOwnRow(5), nullptr},
    };
    return kDevices;
}

QStringList deviceNames() {
    QStringList names;
    for (const Device& device : deviceTable())
        names << device.displayName();
    return names;
}

const Device* deviceAt(int index) {
    if (index < 0 || std::size_t(index) >= deviceTable().size()) return nullptr;
    return &deviceTable()[std::size_t(index)];
}

const Device* findDevice(QStringView name) {
    const QStringView wanted = name.trimmed();
    for (const Device& device : deviceTable())
        if (wanted.compare(device.displayName(), Qt::CaseInsensitive) == 0) return &device;
    return findFamilyDevice(wanted);
}

std::span<const Device> stm32CloneDevices() {
    // Compatible chips of other makers, named by what the command line takes; their flash: the
    // largest of their rows, within the 1 MB the download reaches.
    static const Device kClones[] = {
        {"py32f0xx", Family::Stm32, 64 * kKiB, nullptr, nullptr, nullptr, "py32f0xx"},
        {"gd32f103", Family::Stm32, 128 * kKiB, nullptr, nullptr, nullptr, "gd32f103"},
        {"gd32f303", Family::Stm32, 1024 * kKiB, nullptr, nullptr, nullptr, "gd32f303"},
    };
    return kClones;
}

const Device* findFamilyDevice(QStringView name) {
    // "stm32": any STM32 of the part table, learnt from the chip; before it answers, a file
    // may take the most the download can reach (1 MB from the flash start).
    static const Device kAnyStm32 = {"STM32", Family::Stm32, 1024 * kKiB, nullptr, nullptr};
    // "lpc": whichever LPC part answers (no part row: the chip's own is taken); before it
    // answers, a file may take the largest LPC flash, 512 KB.
    static const Device kAnyLpc = {"LPC", Family::Lpc2000, 512 * kKiB, nullptr, nullptr};
    const QStringView wanted = name.trimmed();
    if (wanted.compare(QLatin1String("stc"), Qt::CaseInsensitive) == 0) return &kAnyStc;
    if (wanted.compare(QLatin1String("stm32"), Qt::CaseInsensitive) == 0) return &kAnyStm32;
    if (wanted.compare(QLatin1String("lpc"), Qt::CaseInsensitive) == 0) return &kAnyLpc;
    for (const Device& clone : stm32CloneDevices())
        if (wanted.compare(QLatin1String(clone.name), Qt::CaseInsensitive) == 0) return &clone;
    return nullptr;
}

bool isAnyStc(const Device* device) {
    return device == &kAnyStc;
}

const Device* deviceForStcModel(const StcModel& model) {
    for (const Device& device : deviceTable())
        if (device.stcModel == &model) return &device;
    return nullptr;
}

const Device* findDeviceByOtherName(QStringView name) {
    struct OtherName {
        const char* name;
        const char* device;
    };
    // STC89C52 chips of recent years (boot loader 7.x) are sold as STC89C52 and often still
    // marked STC89C52RC; one STC89 download serves both loaders (stcgal's doc/USAGE.md and
    // stcgal/protocols.py: Stc89Protocol for 4.x/6.x, Stc89AProtocol for BSL 7.2.5C).
    static constexpr OtherName kOtherNames[] = {{"STC89C52", "STC89C52RC"}};
    const QStringView wanted = name.trimmed();
    for (const OtherName& other : kOtherNames)
        if (wanted.compare(QLatin1String(other.name), Qt::CaseInsensitive) == 0)
            return findDevice(QString::fromLatin1(other.device));
    return nullptr;
}

} // namespace devices
