// Each step of the download has its own time-out text when the chip falls silent there.
#include "stc_e2e_fixture.h"

using namespace stc_e2e;

namespace {

// Runs one download per step, with the simulator falling silent at that step. All passes share one
// fixture, so each pass first resets what the previous pass left behind.
TEST_F(StcDownload, EachStepsOwnTimeoutText) {
    struct C {
        stcsim::Step step;
        const char* text;
    };
    // The Final step reports the same text as the Option step.
    const C cases[] = {
        {stcsim::Step::Baud1, "调整波特率一超时 ！"}, {stcsim::Step::Baud2, "调整波特率二超时 ！"},
        {stcsim::Step::Control, "写控制信息超时 ！"}, {stcsim::Step::Erase, "擦除芯片超时 ！"},
        {stcsim::Step::Block, "上载数据超时 ！"},     {stcsim::Step::Option, "设置选项超时 ！"},
        {stcsim::Step::Final, "设置选项超时 ！"},
    };
    for (const C& c : cases) {
        SCOPED_TRACE(c.text);
        // Stops the previous case's simulator before a new one takes over the port mapping.
        if (sim_) sim_->stop();
        // Cleared so that the memo's last line can only come from this case's download.
        main().Memo1->clear();
        stcsim::Options o = optionsFor("STC89C52RC", 11059200);
        o.fault = stcsim::Fault::Silent;
        o.faultStep = c.step;
        o.faultBlock = 1;
        startSimulator(o);
        writeFile(hexText(patternImage(300)));
        download();
        // The step's time-out text must be the memo's last line, and the window must then be
        // usable again.
        EXPECT_EQ(memoLines().last(), c.text);
        EXPECT_FALSE(succeeded());
        expectWindowRestored();
    }
}

} // namespace
