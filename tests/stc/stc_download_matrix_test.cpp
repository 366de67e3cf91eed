// Every chip with every crystal: the download ends with success and the chip holds the image.
#include "stc_e2e_fixture.h"

using namespace stc_e2e;

namespace {

TEST_P(StcDownloadBothShapes, EveryChipAndCrystal) {
    const char* chips[] = {"STC89C51RC", "STC89C52RC", "STC89C55RD+", "STC89C516RD+"};
    struct Crystal {
        double hz;
        const char* text;
        std::uint32_t baud;
    };
    const Crystal crystals[] = {
        {11059200, "/时钟频率: 11.0592M", 115200}, {18432000, "/时钟频率: 18.432M", 115200},
        {22118400, "/时钟频率: 22.1184M", 115200}, {36864000, "/时钟频率: 36.864M", 115200},
        {12000000, "/时钟频率: 12.000M", 38400},   {24000000, "/时钟频率: 24.000M", 57600}};
    int run = 0;
    for (const char* chip : chips) {
        for (const Crystal& crystal : crystals) {
            SCOPED_TRACE(std::string(chip) + crystal.text);
            if (sim_) sim_->stop();
            main().Memo1->clear();
            startSimulator(shapedOptionsFor(chip, crystal.hz));
            const QByteArray image = patternImage(100 + run * 7, run);
            writeFile(hexText(image));
            download();
            EXPECT_TRUE(succeeded()) << main().Memo1->toPlainText().toStdString();
            EXPECT_TRUE(memoLines().contains(QString(chip) + crystal.text));
            // The end frame is not answered: the chip may take it in a moment after the
            // download has returned.
            EXPECT_TRUE(testing_support::waitUntil([&] { return sim_->finished(); }, 2000));
            EXPECT_EQ(sim_->flash().left(image.size()), image);
            ASSERT_EQ(sim_->baudsAnswered().size(), 2u);
            EXPECT_EQ(sim_->baudsAnswered()[0], crystal.baud);
            expectWindowRestored();
            ++run;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StatusFrame, StcDownloadBothShapes, ::testing::Bool(), shapeName);

} // namespace
