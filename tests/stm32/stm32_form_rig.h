#pragma once
// The main window with COM1 on a pseudo-terminal whose other end is the simulated STM32
// boot loader. A download is started by the window's own "下载" button.

#include "hex_writer.h"
#include "main_form.h"
#include "pty.h"
#include "settings_store.h"
#include "stm32_sim_core.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

class Stm32FormRig {
public:
    explicit Stm32FormRig(stm32sim::Options options = {}) {
        platform::SettingsStore::setPortMapping("COM1", pty.slavePath());
        form = std::make_unique<TMainForm>();
        form->MCUType->setCurrentIndex(6);
        form->ComboBox1->setCurrentIndex(0);
        form->ComboBox6->setCurrentIndex(0);
        form->ComboBox2->setCurrentIndex(12); // 115200
        form->ComboBox7->setCurrentIndex(12);
        form->CheckBox1->setChecked(false);
        form->CheckBox2->setChecked(false); // the reset lines do not cross a pty
        sim = std::make_unique<stm32sim::Simulator>(std::move(options), pty.masterFd(),
                                                    [this] { pty.hangUp(); });
        sim->start();
    }
    ~Stm32FormRig() {
        form.reset();
        sim->stop();
    }

    // Presses "下载" and waits until the button is enabled again.
    bool download(const QString& file, int timeoutMs = 60000) {
        form->Edit2->setText(file);
        form->BitBtn1->click();
        return testing_support::waitUntil([this] { return form->BitBtn1->isEnabled(); }, timeoutMs);
    }

    QStringList memoLines() const { return form->Memo1->toPlainText().split(QLatin1Char('\n')); }
    QString status() const { return form->statusText(0); }

    bool flashHolds(const std::vector<std::uint8_t>& data) const {
        const auto flash = sim->flash();
        return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
    }

    platform::PtyPair pty;
    std::unique_ptr<stm32sim::Simulator> sim;
    std::unique_ptr<TMainForm> form;
    testing_support::RecordingDialogs dialogs;
};

inline QString writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(content);
    return path;
}

inline QByteArray bytesOf(const std::vector<std::uint8_t>& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
}
