#pragma once
// Flash layouts of the LPC2000 parts: which sector holds each 4 KB block of the image; the
// part identification table that picks a layout from the ID the chip reports is the device
// table's (lpc_parts.h).

#include "lpc_parts.h"

#include <QByteArray>
#include <array>
#include <cstdint>

// Entry k (from 1) is the sector that holds 4 KB block k; entry 0 is not used.
using LpcSectorMap = std::array<std::uint8_t, 130>;

// 8 KB / 64 KB / 8 KB sectors (LPC2214, LPC2292 and every part not in the table).
extern const std::array<std::uint8_t, 62> kLpcSectorMapA;
// 4 KB / 32 KB / 4 KB sectors (LPC213x).
extern const std::array<std::uint8_t, 125> kLpcSectorMapB;

// A row of the part identification table (core/devices).
using LpcPartInfo = devices::LpcPart;

// The part the ID text stands for, compared as text; an unknown text gives the map A row.
const LpcPartInfo& lookupLpcPart(const QByteArray& idText);

// Copies the part's map into `map` (entries 1 .. map length); the entries above keep
// what they held.
void applySectorMap(LpcSectorMap& map, const LpcPartInfo& part);
