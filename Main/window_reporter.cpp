/*
 * Turns an engine's reports into window updates, shaped by the ReportStyle given to beginRun.
 * finished gives the controls back unless the port never opened.
 */
#include "window_reporter.h"

#include "connect_diagnosis.h"
#include "main_form.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <utility>

void WindowReporter::beginRun(const ReportStyle& style) {
    style_ = style;
    firstLine_ = true;
    portOpened_ = false;
}

void WindowReporter::status(const QString& text) {
    // With allStatuses false, as for STC, only the power-cycle hint reaches panel 0.
    if (style_.allStatuses || text == core::stcPowerCycleHint()) form_.setStatusText(0, text);
}

void WindowReporter::logLine(const QString& line) {
    // exchange clears firstLine_ on the first call in any style, so only a run's first line can
    // replace Memo1.
    if (std::exchange(firstLine_, false) && style_.firstLineReplacesOutput)
        form_.Memo1->setPlainText(line);
    else
        form_.appendLine(line);
}

void WindowReporter::progress(int percent) {
    switch (style_.progress) {
    case ReportStyle::Progress::Percent:
        form_.ProgressBar1->setRange(0, 100);
        form_.ProgressBar1->setValue(percent);
        break;
    case ReportStyle::Progress::ImageBytes:
        // Falls back to the reported value when no imagePosition hook is set.
        form_.ProgressBar1->setValue(imagePosition ? imagePosition() : percent);
        break;
    case ReportStyle::Progress::AsGiven:
        form_.ProgressBar1->setValue(percent);
        break;
    }
}

void WindowReporter::finished(core::DownloadResult result, const QString& message) {
    // A port error before portOpened() leaves the buttons as they were and only calls portRefused.
    if (result == core::DownloadResult::PortError && !portOpened_) {
        if (portRefused) portRefused(message);
        return;
    }
    portOpened_ = false;
    form_.BitBtn1->setEnabled(true);
    if (style_.freesPortLists) {
        form_.ComboBox1->setEnabled(true);
        form_.ComboBox2->setEnabled(true);
    }
    if (familyEnd) familyEnd(result);
    if (result == core::DownloadResult::Programmed) form_.finishSuccessfulDownload();
}
