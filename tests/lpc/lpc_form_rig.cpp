/*
 * Drives the program's own main window against a simulator. startSim maps COM1 to the simulator's
 * slave path, so it must come before pressDownload. setFile puts a written file's path in Edit2,
 * and waitDone waits for BitBtn1 to be enabled again. After that, the readers inspect Memo1, the
 * status panel, the port and the simulated flash.
 */
#include "lpc_form_rig.h"

#include "lpc_harness.h"
#include "settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace lpctest {

FormRig::FormRig() {
    forms = std::make_unique<ApplicationForms>();
    TMainForm& main = *forms->MainForm;
    main.CheckBox2->setChecked(false); // no reset pulse: a pseudo-terminal has no modem lines
    main.Edit3->setText("1");          // 3 ms after each data line
    main.ComboBox1->setCurrentIndex(0);
    main.ComboBox6->setCurrentIndex(0);
}

// The window and its port are destroyed before the simulator, which reverses the order the member
// declarations would give.
FormRig::~FormRig() {
    forms.reset();
    sim.reset();
}

void FormRig::startSim(lpcsim::Options options) {
    sim = std::make_unique<lpcsim::Simulator>(std::move(options));
    // If start fails, COM1 keeps whatever mapping it had before.
    if (sim->start()) platform::SettingsStore::setPortMapping("COM1", sim->slavePath());
}

void FormRig::setFile(const QByteArray& contents, const QString& name) {
    forms->MainForm->Edit2->setText(writeFile(dir, name, contents));
}

void FormRig::pressDownload(int mcuIndex) {
    forms->MainForm->MCUType->setCurrentIndex(mcuIndex);
    forms->MainForm->BitBtn1->click();
}

bool FormRig::waitDone(int timeoutMs) {
    QPushButton* button = forms->MainForm->BitBtn1;
    return testing_support::waitUntil([button] { return button->isEnabled(); }, timeoutMs);
}

QStringList FormRig::memo() const {
    // Splitting always yields at least one element, so lastLine's back() is defined, and an empty
    // memo gives an empty last line.
    return forms->MainForm->Memo1->toPlainText().split('\n');
}

QString FormRig::lastLine() const {
    return memo().back();
}

QString FormRig::status() const {
    return forms->MainForm->statusText(0);
}

bool FormRig::portOpen() const {
    return forms->MainForm->ComDriver->IsOpen();
}

bool FormRig::flashHolds(const std::vector<std::uint8_t>& image) const {
    const auto want = padded(image);
    const auto flash = sim->flash();
    return flash.size() >= want.size() && std::equal(want.begin(), want.end(), flash.begin());
}

} // namespace lpctest
