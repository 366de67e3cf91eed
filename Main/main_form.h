#pragma once
// TMainForm: the program's one visible window. It owns the polled serial driver, the
// firmware image of the ISP page and the assistant page, and wires the driver to the page
// and to the downloads. Controls keep their form names; handlers keep theirs. The
// assistant's controls and state belong to AssistantPage (assistant_page.h); the window
// keeps their names as pointers and references into it, and forwards the handlers the
// downloads use. Handlers live in several files by subject: main_form.cpp (start-up, pages,
// clock), main_form_layout.cpp, main_form_settings.cpp, main_form_isp.cpp (ISP page),
// main_form_stm32.cpp (the page's firmware loader). Every download starts in the window's
// download controller (window_download.h).

#include "assistant_page.h"
#include "family_download.h"
#include "form_timer.h"
#include "gbk.h"
#include "nox_comm_driver.h"
#include "receive_format.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QFrame;
class TMarqueeLine;
class TStatusLine;
class TPictureBox;
namespace platform {
class SettingsStore;
} // namespace platform
namespace stm32 {
class Stm32Engine;
} // namespace stm32
class WindowDownload;

class TMainForm : public QWidget, public AssistantControls, private AssistantHost {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // The hidden forms' downloads, to which "下载" hands over (window_download.h).
    void setLpcDownload(FamilyDownload* lpc);
    void setStcDownload(FamilyDownload* stc);

    // ---- The shared polled driver and the assistant page; made first, as the names of
    // the assistant's state below refer into the page ----
    TNoxCommDriver* const ComDriver;
    AssistantPage* const Assistant;

    // ---- Controls of the window, by their form names ----
    // Memo1, the assistant's receive area, is shared by every page; it and the assistant's
    // other controls keep their names through AssistantControls.
    QTabWidget* RzPageControl1 = nullptr;
    QFrame* Panel8 = nullptr; // holds the status line and the maker's mark
    TStatusLine* StatusBar1 = nullptr;
    TPictureBox* Image5 = nullptr;
    TMarqueeLine* RzMarqueeStatus1 = nullptr;
    QPlainTextEdit* Memo6 = nullptr;

    // ISP page
    QComboBox* ComboBox6 = nullptr;
    QComboBox* ComboBox7 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QComboBox* MCUType = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* BitBtn2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QPushButton* BitBtn7 = nullptr;
    QPushButton* BtnLineControl = nullptr; // opens the DTR/RTS settings dialog
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QCheckBox* CheckVerify = nullptr; // read the flash back after writing
    // The frequency to trim an STC15's or STC8's RC oscillator to, in MHz; shown in the
    // verify box's place for the models that trim, whose boot loaders cannot read back.
    QLabel* LabelIRC = nullptr;
    QLineEdit* EditIRC = nullptr;
    QLabel* Label11 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* Label10 = nullptr;

    // The assistant's state, read through the page.
    const int& QuietGapMs;
    const QString& RecordFile;
    const bool& PortOpened; // the window holds ComDriver open
    const std::int32_t& SentCount;
    const std::int64_t& ReceivedCount;
    const QByteArray& ReceivedLog;

    // ---- Timers ----
    platform::FormTimer* TimerSec = nullptr;
    platform::FormTimer* AutoIspTimer = nullptr;
    platform::FormTimer* OvertimeT = nullptr;
    platform::FormTimer* Timer5 = nullptr;

    // ---- State shared with the download procedures ----
    QString LastFileTimeText;

    // ---- Start-up, settings, pages, clock ----
    void FormCreate();
    void FormShow();
    void FormClose();
    void RzPageControl1Change();
    void TimerSecTimer();
    void AutoIspTimerTimer();
    void StatusBar1Click();
    void Image4Click();
    void Image3Click() { Assistant->Image3Click(); }
    void RzMarqueeStatus1Click();
    static QString FileModifiedTime(const QString& fileName);

    // ---- The window's port operations (the assistant's port panel) ----
    bool ComPort_Open() { return Assistant->ComPort_Open(); }
    bool ComPort_Close() { return Assistant->ComPort_Close(); }
    void BitBtn3Click() { Assistant->BitBtn3Click(); }
    void ComboBox1Change() { Assistant->ComboBox1Change(); }
    void BitBtn10Click() { Assistant->BitBtn10Click(); }

    // ---- ISP page ----
    void BitBtn1Click();
    void BitBtn2Click();
    void MCUTypeChange();
    void BitBtn7Click();
    // Opens the DTR/RTS settings dialog (not blocking); what it accepts is saved.
    void BtnLineControlClick();
    void ProductionRecordClick(); // the ISP page's "生产记录…"
    void CheckBox2Click();
    // Digit filter of Edit3 and Edit4 (the assistant's Edit1 keeps the same rule): a
    // discarded key becomes QChar(0).
    void Edit3KeyPress(QObject* Sender, QChar& Key);
    void Edit3Change();
    void ComboBox6Change();
    void ComboBox7Change();
    // Whether the user asked for the written flash to be read back and compared; each
    // family's download reads it as it starts.
    bool verifyAfterWrite() const;

    // ---- Assistant handlers, by their form names ----
    void BitBtn4Click() { Assistant->BitBtn4Click(); }
    void BitBtn6Click() { Assistant->BitBtn6Click(); }
    void BitBtn8Click() { Assistant->BitBtn8Click(); }
    void BitBtn5Click() { Assistant->BitBtn5Click(); }
    void BitBtn9Click() { Assistant->BitBtn9Click(); }
    QMenu* createReceiveAreaMenu() { return Assistant->createReceiveAreaMenu(); }
    bool setRecordFile(const QString& path) { return Assistant->setRecordFile(path); }
    bool recording() const { return Assistant->recording(); }
    void setReceiveClock(AssistantPage::ReceiveClock clock) {
        Assistant->setReceiveClock(std::move(clock));
    }
    bool receiveRefreshPending() const { return Assistant->receiveRefreshPending(); }
    QString receiveAreaText() const { return Assistant->receiveAreaText(); }

    // ---- Window helpers the download procedures use ----
    // Lamp picture of BitBtn3: green while a port is open, red otherwise.
    void setPortLamp(bool open) { Assistant->setPortLamp(open); }
    void setStatusText(int panel, const QString& text) override;
    QString statusText(int panel) const;
    void appendLine(const QString& line); // one line at the end of Memo1
    // After a successful download with automatic download on: normal style, minimised.
    void finishSuccessfulDownload();
    void setTopmost(bool on);
    bool isTopmost() const;

    // Device overview text of the ISP page, lines joined by CR LF.
    static QString DeviceOverviewText();

    // ---- STM32 download and the firmware loader of the ISP page (main_form_stm32.cpp) ----
    // Loads the target file named by Edit2 into FirmwareImage; false when it cannot.
    bool RenewedlyLoadFile();
    // Why the last RenewedlyLoadFile refused a damaged HEX file; empty after any other load.
    const QString& lastLoadRefusal() const { return lastLoadRefusal_; }
    // Whether the last RenewedlyLoadFile found no file.
    bool lastLoadMissing() const { return lastLoadMissing_; }
    // The engine judges answers as they arrive and counts quiet seconds on its own timers;
    // these handlers let the window's Timer5 and OvertimeT do the same.
    void Timer5Timer();
    void OvertimeTTimer();
    // The STM32 engine of the window's download (tests watch its step).
    stm32::Stm32Engine* stm32Engine() const;
    // The target file as loaded (binary) or decoded (HEX), and the image the STM32 download
    // writes: 1 MiB plus one byte, bytes beyond the loaded size keep an earlier load.
    std::vector<std::uint8_t> FirmwareStream;
    std::vector<std::uint8_t> FirmwareImage = std::vector<std::uint8_t>(1048577, 0);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // What the assistant page asks of the window.
    bool assistantShown() const override;
    bool downloadRunning() const override;
    void portChoiceChanged(int portIndex, int baudIndex) override;

    void buildWindow();
    QWidget* buildIspPage();
    QWidget* buildAboutPage();
    void connectHandlers();
    bool readSettings(); // false: the key could not be created
    void writeSettings();
    void readWindowSize(const platform::SettingsStore& store);
    QString windowSizeText() const;

    QString lastLoadRefusal_;
    bool lastLoadMissing_ = false;
    // The one download path of the ISP page.
    std::unique_ptr<WindowDownload> download_;
    bool shownOnce_ = false;
    // Values of the settings file that could not be used, "name=value", told in the output
    // area once the window shows.
    QStringList unusableSettings_;
    bool closedOnce_ = false;
};
