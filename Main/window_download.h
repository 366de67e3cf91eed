#pragma once
// The window's one download path. "下载" comes here: the ISP page is read once, the family's
// line settings are shown in the assistant's lists (ComboBox2 to ComboBox5, as the user has
// always seen them), the request is built through the builder mcu-flash shares, and the
// family's download starts it and reports through one WindowReporter. The LPC2000 and STM32
// downloads run on the window's polled driver, the STC download on its threaded component.

#include "family_download.h"
#include "window_reporter.h"

#include <memory>

class TMainForm;
class Stm32WindowDownload;

class WindowDownload {
public:
    explicit WindowDownload(TMainForm& form);
    ~WindowDownload();

    void setLpcDownload(FamilyDownload* lpc) { lpc_ = lpc; }
    void setStcDownload(FamilyDownload* stc) { stc_ = stc; }
    Stm32WindowDownload& stm32();

    // What "下载" does.
    void start();

private:
    FamilyDownload* downloadFor(devices::Family family);

    TMainForm& form_;
    WindowReporter reporter_;
    std::unique_ptr<Stm32WindowDownload> stm32_;
    FamilyDownload* lpc_ = nullptr;
    FamilyDownload* stc_ = nullptr;
    // Inside start(): a port being opened may turn the event loop (a network port's name
    // lookup), and the automatic download's timer must not start a second run meanwhile.
    bool starting_ = false;
};
