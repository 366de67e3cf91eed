// The ISP page's firmware loader, which the STM32 download writes from, and the window's
// timers of that download (stm32_window_download.h).

#include "firmware_loader.h"
#include "main_form.h"
#include "stm32_window_download.h"
#include "window_download.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

stm32::Stm32Engine* TMainForm::stm32Engine() const {
    return &download_->stm32().engine();
}

void TMainForm::Timer5Timer() {
    stm32Engine()->judgeWaitingAnswer();
}

void TMainForm::OvertimeTTimer() {
    stm32Engine()->countQuietTick();
}

bool TMainForm::RenewedlyLoadFile() {
    const firmware::LoadResult result =
        firmware::loadFirmware(Edit2->text(), FirmwareStream, FirmwareImage.data());
    lastLoadRefusal_.clear();
    lastLoadMissing_ = result.outcome == firmware::LoadOutcome::FileMissing;
    switch (result.outcome) {
    case firmware::LoadOutcome::FileMissing:
        OvertimeT->setEnabled(false);
        setPortLamp(false);
        setStatusText(0, result.statusText);
        ProgressBar1->setValue(0);
        BitBtn1->setEnabled(true);
        ComboBox1->setEnabled(true);
        ComboBox2->setEnabled(true);
        return false;
    case firmware::LoadOutcome::Loaded:
        if (result.hexByContent) appendLine(firmware::hexByContentLine(Edit2->text()));
        ProgressBar1->setMaximum(int(result.size));
        appendLine(firmware::sizeLine(result.size));
        setStatusText(0, result.statusText);
        return true;
    case firmware::LoadOutcome::ReadFailed:
        return false;
    case firmware::LoadOutcome::HexDamaged:
        // The download shows the reason as it ends.
        lastLoadRefusal_ = result.statusText;
        return false;
    default:
        // Refused: the reason stays in the output area, where the time-out does not
        // overwrite it.
        setStatusText(0, result.statusText);
        if (result.clearMessage()) appendLine(result.statusText);
        return false;
    }
}
