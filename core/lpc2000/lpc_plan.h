#pragma once
// The download plan: for every 4 KB block of the image a write-to-RAM command, the block's
// data as UU-encoded lines in checksummed groups, a prepare command for the block's sector
// and a copy-RAM-to-flash command. Every line is complete before the first one is sent.

#include "sector_map.h"

#include <QByteArray>
#include <cstdint>
#include <vector>

enum class LpcEntryKind : std::int32_t {
    DataGroup = 2, // data lines and a checksum line; the chip answers "OK" CR LF
    Command = 3,   // one command line; the chip answers "0" CR LF
    RawData = 4,   // the raw bytes of a write to RAM; with echo off the chip answers nothing
};

struct LpcPlanEntry {
    LpcEntryKind kind = LpcEntryKind::Command;
    std::vector<QByteArray> lines; // each ends with CR LF (RawData: the bytes, one piece)
};

// Entry 0 holds nothing; the plan length is the vector's size (entries + 1).
using LpcPlan = std::vector<LpcPlanEntry>;

constexpr std::uint32_t kLpcRamBuffer = 1073742336; // 0x40000200
constexpr std::size_t kLpcBlockSize = 4096;
constexpr std::size_t kLpcBytesPerLine = 45;
constexpr std::size_t kLpcLinesPerGroup = 20;

LpcPlan BuildDownloadPlan(const std::vector<std::uint8_t>& image, const LpcSectorMap& map);

// Appends the data groups for `size` bytes at `data`: lines of 45 bytes and a final line of
// size mod 45 bytes (possibly empty), a checksum line after every 20 and after the last.
void appendUuDataGroups(LpcPlan& plan, const std::uint8_t* data, std::size_t size);
