#pragma once
// The one device table: every device the window offers, in the window's order, with its
// family, its flash and its family's part data. The window's device list, the choice of
// the download procedure and the command line's device option all come from here.

#include "lpc_parts.h"
#include "stc_models.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <span>

namespace devices {

// Stc89 is the STC download: the STC89 items of the window, and the STC12, STC15 and STC8
// models after them, which the same download tells apart by their status frame.
enum class Family { Lpc2000, Stm32, Stc89 };

// What the STC89 boot loader tells and needs of a part.
struct StcPart {
    int tableIndex;         // the row number of the STC chip table, from 1
    const char* signature;  // in the chip's status frame, as hex text
    const char* eraseFrame; // the erase frame, as hex text
};

struct Device {
    const char* name; // as the window lists it, UTF-8
    Family family;
    std::uint32_t flashBytes;     // program flash of the part (of the largest, for a family item)
    const LpcPart* lpc = nullptr; // LPC: the part row of this device; none for "any LPC part"
    const StcPart* stc = nullptr; // STC89: the part data
    // STC12, STC15, STC8: the model row (magic, code flash, EEPROM, series).
    const StcModel* stcModel = nullptr;
    // STM32: a compatible chip of another maker (stm32_clones.h) by its device name; the
    // download refuses any chip that is not it. None: any STM32 or compatible chip.
    const char* stm32Clone = nullptr;
    QString displayName() const { return QString::fromUtf8(name); }
    // The flash a user's image may occupy: the part's flash less what its boot loader
    // keeps for itself.
    std::uint32_t usableFlashBytes() const {
        return lpc && lpc->flashSize != 0 ? lpc->flashSize : flashBytes;
    }
};

// Every device, in the window's order.
std::span<const Device> deviceTable();
// The window's device list.
QStringList deviceNames();
// The device at `index` of the window's list; nullptr when none (no item chosen).
const Device* deviceAt(int index);
// The device named `name`, ignoring case and blanks around it, or by its family's word
// (findFamilyDevice); nullptr when none.
const Device* findDevice(QStringView name);
// The device a chip is also sold as (the command line takes these names as well), ignoring
// case and blanks around it; nullptr when `name` is none of them.
const Device* findDeviceByOtherName(QStringView name);
// A device that stands for a whole family, named by one word and not in the window's list
// (ignoring case and blanks around it): "stm32", any STM32 of the part table; "stc", any STC
// chip the STC download serves, learnt from its status frame; "lpc", any LPC part, with no
// part row of its own; nullptr for any other name.
const Device* findFamilyDevice(QStringView name);
// The compatible STM32 chips of other makers the command line takes by name ("py32f0xx",
// "gd32f103", "gd32f303"), found by findFamilyDevice too.
std::span<const Device> stm32CloneDevices();
// Whether `device` is the "stc" word's device, which takes whichever STC chip answers.
bool isAnyStc(const Device* device);
// The STC device item standing for `model`, when the window lists one; nullptr otherwise.
const Device* deviceForStcModel(const StcModel& model);

} // namespace devices
