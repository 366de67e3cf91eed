#include "lpc_parts.h"

namespace devices {

namespace {

// Flash the user code may use: LPC2131 32 KB, LPC2132 64 KB, LPC2136 256 KB, LPC2138
// 512 KB less the boot loader's top 12 KB; map A parts 248 KB.
constexpr LpcPart kParts[] = {
    {"196353", true, "7", 32u * 1024u},   // 0x0002FF01 LPC2131
    {"196369", true, "8", 64u * 1024u},   // 0x0002FF11 LPC2132
    {"196387", true, "14", 256u * 1024u}, // 0x0002FF23 LPC2136
    {"196389", true, "26", 500u * 1024u}, // 0x0002FF25 LPC2138
    {"4293984018", true, "14", 0u},       // 0xFFF0FF12
};
constexpr LpcPart kOtherPart = {"", false, "16", 248u * 1024u};

} // namespace

std::span<const LpcPart> lpcPartsById() {
    return kParts;
}

const LpcPart& lpcOtherPart() {
    return kOtherPart;
}

const LpcPart& lpcPartById(QByteArrayView idText) {
    for (const LpcPart& part : kParts)
        if (idText == QByteArrayView(part.idText)) return part;
    return kOtherPart;
}

} // namespace devices
