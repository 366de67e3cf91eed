/*
 * Maps each chip family to a function that builds its download engine, and gives each family a
 * name for messages. Both functions look up the same table by family.
 */
#include "engine_families.h"

#include "lpc2000_engine.h"
#include "stc_engine.h"
#include "stm32_engine.h"

#include <array>

namespace core {

namespace {

using EngineMaker = std::unique_ptr<DownloadEngine> (*)();

template <typename Engine> std::unique_ptr<DownloadEngine> make() {
    return std::make_unique<Engine>();
}

struct FamilyEngine {
    devices::Family family;
    const char* name;
    EngineMaker maker;
};

// One row per family of the device table.
constexpr std::array kFamilies = {
    FamilyEngine{devices::Family::Stm32, "STM32", make<stm32::Stm32Engine>},
    FamilyEngine{devices::Family::Lpc2000, "LPC2000", make<lpc2000::Lpc2000Engine>},
    FamilyEngine{devices::Family::Stc89, "STC89", make<stc::StcEngine>},
};

// The first row whose family matches, or nullptr when the family has no row.
const FamilyEngine* row(devices::Family family) {
    for (const FamilyEngine& entry : kFamilies)
        if (entry.family == family) return &entry;
    return nullptr;
}

} // namespace

std::unique_ptr<DownloadEngine> makeEngine(const devices::Device& device) {
    const FamilyEngine* entry = row(device.family);
    // A family without a row yields no engine, so the caller must check for nullptr.
    return entry ? entry->maker() : nullptr;
}

QString familyName(devices::Family family) {
    const FamilyEngine* entry = row(family);
    // For a family without a row, the name given is "this".
    return entry ? QString::fromLatin1(entry->name) : QStringLiteral("this");
}

} // namespace core
