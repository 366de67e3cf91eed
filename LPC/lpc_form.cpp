#include "lpc_form.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

TLPCFrm::TLPCFrm(TMainForm& mainForm, QObject* parent)
    : QObject(parent), Timer1(new platform::FormTimer(this, 8000, false)),
      Timer2(new platform::FormTimer(this, 200, false)),
      Timer3(new platform::FormTimer(this, 300, false)),
      Timer4(new platform::FormTimer(this, 300, true)),
      Timer5(new platform::FormTimer(this, 3, false)), main_(mainForm),
      download_(*this, *mainForm.ComDriver,
                LpcTimers{*Timer1, *Timer2, *Timer3, *Timer4, *Timer5}) {
    setObjectName(QStringLiteral("LPCFrm"));
    connect(Timer1, &platform::FormTimer::timeout, this, &TLPCFrm::Timer1Timer);
    connect(Timer2, &platform::FormTimer::timeout, this, &TLPCFrm::Timer2Timer);
    connect(Timer3, &platform::FormTimer::timeout, this, &TLPCFrm::Timer3Timer);
    connect(Timer4, &platform::FormTimer::timeout, this, &TLPCFrm::Timer4Timer);
    connect(Timer5, &platform::FormTimer::timeout, this, &TLPCFrm::Timer5Timer);
}

void TLPCFrm::BitBtn1Click() {
    download_.BitBtn1Click();
}

bool TLPCFrm::ComPort_Open() {
    return main_.ComPort_Open();
}
void TLPCFrm::ComPort_Close() {
    main_.ComPort_Close();
}
void TLPCFrm::showText(const QString& text) {
    main_.setStatusText(0, text);
}
QString TLPCFrm::shownText() const {
    return main_.statusText(0);
}
void TLPCFrm::appendLine(const QString& line) {
    main_.appendLine(line);
}

void TLPCFrm::setProgress(int position) {
    // This download counts in percent, whatever range an earlier download left.
    main_.ProgressBar1->setRange(0, 100);
    main_.ProgressBar1->setValue(position);
}

void TLPCFrm::setDownloadEnabled(bool on) {
    main_.BitBtn1->setEnabled(on);
}
bool TLPCFrm::autoReset() const {
    return main_.CheckBox2->isChecked();
}
bool TLPCFrm::autoDownload() const {
    return main_.CheckBox1->isChecked();
}
QString TLPCFrm::waitFactorText() const {
    return main_.Edit3->text();
}
QString TLPCFrm::targetFileName() const {
    return main_.Edit2->text();
}
void TLPCFrm::finishSuccessfulDownload() {
    main_.finishSuccessfulDownload();
}
