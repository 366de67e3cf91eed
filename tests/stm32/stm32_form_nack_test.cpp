// A negative answer to any command kind ends the download at once, naming what was refused;
// a refused Read Memory means the chip is read-protected and ends as the time-out does.

#include "stm32_form_fault_check.h"

#include <QTemporaryDir>

namespace {

struct NackCase {
    const char* name;
    int commandCode;
    const char* ending = "连机失败 ！";
};

class Stm32Nack : public ::testing::TestWithParam<NackCase> {};

TEST_P(Stm32Nack, EndsTheDownload) {
    QTemporaryDir dir;
    stm32sim::Options options;
    options.fault = stm32sim::Fault::Nack;
    options.faultCommandCode = GetParam().commandCode;
    Stm32FormRig rig(options);
    ASSERT_TRUE(
        rig.download(writeFile(dir.filePath("fw.bin"), bytesOf(hexfile::pattern(1000))), 15000));
    expectTimedOut(rig, QString::fromUtf8(GetParam().ending));
    EXPECT_EQ(rig.sim->stats().nacks, 1);
    EXPECT_FALSE(rig.memoLines().contains(QStringLiteral("上载完成！")));
}

INSTANTIATE_TEST_SUITE_P(
    EveryCommand, Stm32Nack,
    ::testing::Values(NackCase{"Get", 0x00, "芯片拒绝了 Get 命令 (0x00)"},
                      NackCase{"GetId", 0x02, "芯片拒绝了 Get ID 命令 (0x02)"},
                      NackCase{"ReadMemory", 0x11},
                      NackCase{"Erase", 0x43, "擦除失败：芯片拒绝了擦除命令 (0x43)"},
                      NackCase{"WriteMemory", 0x31, "写入失败：芯片拒绝写入地址 0x08000000"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
