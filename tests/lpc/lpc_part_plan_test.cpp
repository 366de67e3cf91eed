// The download plan of the parts with a layout of their own: chunks of the largest copy
// size through the part's RAM, the last one filled with erased bytes up to the smallest copy
// size that takes it, each chunk's own sector prepared, the chunk at address 0 last; and the
// sectors an image covers.

#include "lpc_part_plan.h"

#include <gtest/gtest.h>

namespace {

const devices::LpcPart& part(const char* id) {
    const devices::LpcPart& found = devices::lpcPartById(id);
    EXPECT_TRUE(found.ownLayout()) << id;
    return found;
}

// The command lines of a plan, and "<n raw>" or "<n groups>" for its data entries in a run.
std::vector<QByteArray> outline(const LpcPlan& plan) {
    std::vector<QByteArray> lines;
    int groups = 0;
    for (std::size_t i = 1; i < plan.size(); ++i) {
        const LpcPlanEntry& entry = plan[i];
        if (entry.kind == LpcEntryKind::DataGroup) {
            ++groups;
            continue;
        }
        if (groups) lines.push_back("<" + QByteArray::number(groups) + " groups>");
        groups = 0;
        if (entry.kind == LpcEntryKind::RawData)
            lines.push_back("<" + QByteArray::number(entry.lines.front().size()) + " raw>");
        else
            lines.push_back(entry.lines.front().chopped(2));
    }
    return lines;
}

TEST(LpcPartPlan, ChunksGoThroughThePartsRamWithSectorZeroLast) {
    struct Case {
        const char* id;
        std::size_t size;
        std::vector<QByteArray> outline;
    };
    const Case cases[] = {
        // LPC812: raw 1 KB chunks; 52 bytes left over go as a 64-byte copy.
        {"33058",
         2100,
         {"W 268436080 1024", "<1024 raw>", "P 1 1", "C 1024 268436080 1024", "W 268436080 64",
          "<64 raw>", "P 2 2", "C 2048 268436080 64", "W 268436080 1024", "<1024 raw>", "P 0 0",
          "C 0 268436080 1024"}},
        // LPC1768: 4 KB chunks into 4 KB sectors, then the first 32 KB sector (16).
        {"637615927",
         65536 + 600,
         {"W 268435968 4096", "<5 groups>", "P 1 1", "C 4096 268435968 4096"}},
        // LPC1343: one chunk of 100 bytes, copied as 256.
        {"1023410219", 100, {"W 268436224 256", "<1 groups>", "P 0 0", "C 0 268436224 256"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::vector<std::uint8_t> image(c.size, 0x42);
        const std::vector<QByteArray> got = outline(BuildPartPlan(image, part(c.id)));
        ASSERT_GE(got.size(), c.outline.size());
        EXPECT_TRUE(std::equal(c.outline.begin(), c.outline.end(), got.begin()));
        if (std::string(c.id) == "637615927") {
            // The chunk at 64 KB lies in sector 16 and leaves 600 bytes: a 1024-byte copy.
            const std::vector<QByteArray> tail(got.end() - 8, got.end());
            const std::vector<QByteArray> want = {
                "W 268435968 1024", "<2 groups>", "P 16 16", "C 65536 268435968 1024",
                "W 268435968 4096", "<5 groups>", "P 0 0",   "C 0 268435968 4096"};
            EXPECT_EQ(tail, want);
        }
    }
}

TEST(LpcPartPlan, TheLastChunkIsFilledWithErasedBytes) {
    const std::vector<std::uint8_t> image(100, 0x42);
    const LpcPlan raw = BuildPartPlan(image, part("33058"));
    ASSERT_EQ(raw[2].kind, LpcEntryKind::RawData);
    const QByteArray bytes = raw[2].lines.front();
    ASSERT_EQ(bytes.size(), 128); // the smallest LPC812 copy that takes 100 bytes
    EXPECT_EQ(bytes.left(100), QByteArray(100, 0x42));
    EXPECT_EQ(bytes.mid(100), QByteArray(28, char(0xFF)));
    // UU lines carry the same: the checksum line of the 256-byte chunk counts the 0xFF fill.
    const LpcPlan uu = BuildPartPlan(image, part("1023410219"));
    ASSERT_EQ(uu[2].kind, LpcEntryKind::DataGroup);
    EXPECT_EQ(uu[2].lines.back(), QByteArray::number(100 * 0x42 + 156 * 0xFF) + "\r\n");
}

TEST(LpcPartPlan, SectorsAnImageCovers) {
    struct Case {
        const char* id;
        std::size_t size;
        int last;
    };
    const Case cases[] = {
        {"637615927", 1, 0},       {"637615927", 4096, 0},   {"637615927", 4097, 1},
        {"637615927", 65536, 15},  {"637615927", 65537, 16}, {"637615927", 524288, 29},
        {"637615927", 524289, -1}, {"33058", 1025, 1},       {"33058", 16384, 15},
        {"67305253", 32769, 8},    {"67305253", 512000, 26}, {"67305253", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lastSectorCovered(c.size, part(c.id)), c.last) << c.id << " " << c.size;
    EXPECT_EQ(BuildPartPlan(std::vector<std::uint8_t>(16385), part("33058")).size(), 1u);
}

} // namespace
