#pragma once
// TMainForm: the program's one visible window. It owns the polled serial driver, the
// firmware image of the ISP page, the assistant's counters and received-bytes log.
// Controls keep their form names; handlers keep theirs. Handlers live in several files
// by subject: main_form.cpp (start-up, settings, pages, clock), main_form_isp.cpp (ISP page),
// main_form_assistant.cpp (serial assistant), main_form_stm32.cpp (STM32 download).

#include "form_timer.h"
#include "gbk.h"
#include "nox_comm_driver.h"
#include "receive_format.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QActionGroup;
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
class QTimer;
class TMarqueeLine;
class TStatusLine;
class TPictureBox;
class ReceiveRecorder;
namespace platform {
class PortWatcher;
class SettingsStore;
} // namespace platform
namespace stm32 {
class Stm32Engine;
} // namespace stm32
class WindowPortTransport;
class Stm32WindowAdapter;

// A family download procedure living on a hidden form; the ISP page hands over to it.
class FamilyDownload {
public:
    virtual ~FamilyDownload() = default;
    virtual void BitBtn1Click() = 0;
    // Whether the download BitBtn1Click started still runs on the event loop.
    virtual bool downloadRunning() const { return false; }
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void setLpcDownload(FamilyDownload* lpc) { lpcDownload_ = lpc; }
    void setStcDownload(FamilyDownload* stc) { stcDownload_ = stc; }

    // ---- Controls of the window, by their form names ----
    QPlainTextEdit* Memo1 = nullptr;
    QFrame* Panel1 = nullptr;
    TPictureBox* Image3 = nullptr;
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

    // Assistant page
    QComboBox* ComboBox1 = nullptr;
    QComboBox* ComboBox2 = nullptr;
    QComboBox* ComboBox3 = nullptr;
    QComboBox* ComboBox4 = nullptr;
    QComboBox* ComboBox5 = nullptr;
    QPushButton* BitBtn3 = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QPushButton* BitBtn10 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPushButton* BitBtn4 = nullptr;
    QCheckBox* CheckHexTXD = nullptr;
    QCheckBox* CheckBox7 = nullptr;
    QCheckBox* CheckBox6 = nullptr;
    QCheckBox* CheckBox8 = nullptr;
    QCheckBox* CheckBox5 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* Label8 = nullptr;
    QPushButton* BitBtn6 = nullptr;
    QPushButton* BitBtn8 = nullptr;
    QCheckBox* CheckHexRXD = nullptr;
    QPushButton* BitBtn5 = nullptr;
    QPushButton* BitBtn9 = nullptr;

    // Options for long sessions, in the receive area's context menu; all off at first.
    QAction* LongSessionAction = nullptr; // no wipe at 9999 bytes, the view keeps the newest 1 MB
    QAction* TimeStampsAction = nullptr;  // each line (hex: each burst) starts with its time
    QAction* HexDumpAction = nullptr;     // offset, 16 bytes in hex, their characters
    QAction* RecordAction = nullptr;      // append what arrives to RecordFile
    QAction* RecordRawAction = nullptr;   // record the raw bytes rather than the text shown
    QAction* ReconnectAction = nullptr;   // reopen the port when its adapter returns
    QMenu* QuietGapMenu = nullptr;        // the quiet gap that starts a new hex line
    int QuietGapMs = 20;
    QString RecordFile; // empty: no recording

    // ---- Timers ----
    platform::FormTimer* TimerSec = nullptr;
    platform::FormTimer* AutoIspTimer = nullptr;
    platform::FormTimer* OvertimeT = nullptr;
    platform::FormTimer* Timer5 = nullptr;
    platform::FormTimer* Timer1 = nullptr;

    // ---- State shared with the download procedures ----
    TNoxCommDriver* ComDriver = nullptr;
    bool PortOpened = false;
    QString LastFileTimeText;
    std::int32_t SentCount = 0;
    // Counts every byte in long-session mode, so it outgrows 32 bits in a long enough session.
    std::int64_t ReceivedCount = 0;
    QByteArray ReceivedLog;

    // ---- Start-up, settings, pages, clock ----
    void FormCreate();
    void FormShow();
    void FormClose();
    void RzPageControl1Change();
    void TimerSecTimer();
    void AutoIspTimerTimer();
    void StatusBar1Click();
    void Image4Click();
    void Image3Click();
    void RzMarqueeStatus1Click();
    static QString FileModifiedTime(const QString& fileName);

    // ---- Port panel and port operations ----
    bool ComPort_Open();
    bool ComPort_Close();
    void BitBtn3Click();
    void ComboBox1Change();
    void CheckBox3Click();
    void CheckBox4Click();
    void BitBtn10Click();

    // ---- ISP page ----
    void BitBtn1Click();
    void BitBtn2Click();
    void MCUTypeChange();
    void BitBtn7Click();
    // Opens the DTR/RTS settings dialog (not blocking); what it accepts is saved.
    void BtnLineControlClick();
    void CheckBox2Click();
    // Digit filter of Edit1, Edit3 and Edit4: a discarded key becomes QChar(0).
    void Edit3KeyPress(QObject* Sender, QChar& Key);
    void Edit3Change();
    void ComboBox6Change();
    void ComboBox7Change();
    void STM32UP();
    // Whether the user asked for the written flash to be read back and compared; each
    // family's download reads it as it starts.
    bool verifyAfterWrite() const;

    // ---- Assistant: transmit path ----
    void BitBtn4Click();
    void SendHex(const QByteArray& Text);
    void CheckHexTXDClick();
    void CheckBox5Click();
    void Timer1Timer();
    void Edit1Change(QLineEdit* Sender);
    // Key: the Windows virtual-key code of the key pressed in the send area.
    void Memo2KeyDown(int Key);
    void BitBtn6Click();
    void BitBtn8Click();

    // ---- Assistant: receive display ----
    void ComDriverReceiveData(TNoxCommDriver* Sender, const void* DataPtr, std::int32_t DataSize);
    void CheckHexRXDClick();
    void BitBtn5Click();
    void BitBtn9Click();

    // ---- Assistant: options for long sessions (main_form_session.cpp) ----
    // The receive area's context menu: the text box's own items, then the options.
    QMenu* createReceiveAreaMenu();
    void setQuietGapMs(int ms);
    // Starts recording to `path` (RecordFile := path); false, with a message, when the file
    // cannot be opened. An empty path stops the recording.
    bool setRecordFile(const QString& path);
    bool recording() const;
    // Hands what was received to the record file and waits until it is written.
    void flushRecording();
    // The clock that stamps received bytes (milliseconds since the epoch); tests fix it.
    using ReceiveClock = std::function<qint64()>;
    void setReceiveClock(ReceiveClock clock) { receiveClock_ = std::move(clock); }
    // The form the receive area shows now.
    receive::ViewFormat receiveViewFormat() const;

    // ---- Window helpers the download procedures use ----
    // Lamp picture of BitBtn3: green while a port is open, red otherwise.
    void setPortLamp(bool open);
    void setStatusText(int panel, const QString& text);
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
    // The STM32 engine while the window has one (tests watch its step).
    stm32::Stm32Engine* stm32Engine() const { return stm32Engine_.get(); }
    // The target file as loaded (binary) or decoded (HEX), and the image the STM32 download
    // writes: 1 MiB plus one byte, bytes beyond the loaded size keep an earlier load.
    std::vector<std::uint8_t> FirmwareStream;
    std::vector<std::uint8_t> FirmwareImage = std::vector<std::uint8_t>(1048577, 0);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWindow();
    QWidget* buildIspPage();
    QWidget* buildAssistantPage();
    QWidget* buildAboutPage();
    void connectHandlers();
    void connectAssistantHandlers();
    bool readSettings(); // false: the key could not be created
    void writeSettings();
    void readSessionOptions(const platform::SettingsStore& store);
    void readWindowSize(const platform::SettingsStore& store);
    QString windowSizeText() const;

    // Assistant helpers.
    void refreshPortDescriptions();
    void closeAfterWriteFailure();
    bool sendBytes(const QByteArray& bytes); // false when the port stopped taking data
    void renderReceivedLog(bool fromScratch);
    qint64 renderStart(const receive::ViewFormat& format) const;
    void keepNewestReceived();

    // Options for long sessions.
    void buildSessionOptions();
    void connectSessionHandlers();
    void sessionOptionChanged();
    void RecordActionClick();
    void recordingFailed(const QString& path, const QString& reason);
    void portsChanged();
    void assistantLineFailed();
    bool assistantHoldsPort() const;
    void letLostAdapterGo();
    void tryReconnect();
    void stopWaitingForAdapter();
    bool openComDriver(); // ComPort_Open without its message

public:
    // True while received bytes wait for the next refresh of the receive area.
    bool receiveRefreshPending() const;
    // The receive area's text as the user sees it. Hex is shown in rows that fill the box's
    // width, as wrapping would; the rows' breaks are not part of the text.
    QString receiveAreaText() const;

private:
    // Received blocks arrive every few milliseconds; the area is redrawn at most this often.
    static constexpr int kReceiveRefreshMs = 40;
    QTimer* receiveRefresh_ = nullptr;

    // What the receive area shows of ReceivedLog, so that a new block is appended to the
    // rendering instead of rebuilding it; rebuilt whenever anything else changed the area.
    struct ReceiveRendering {
        bool valid = false;
        receive::ViewFormat format;
        qint64 shownUpTo = 0; // stream position of the first byte not yet shown
        int documentRevision = -1;
    } rendering_;
    receive::Formatter viewFormatter_;
    // When each piece of ReceivedLog arrived: its stream position and time.
    struct Arrival {
        qint64 at;
        qint64 ms;
    };
    std::deque<Arrival> arrivals_;
    qint64 logStart_ = 0; // stream position of ReceivedLog's first byte since the last emptying
    ReceiveClock receiveClock_;
    ReceiveRecorder* recorder_ = nullptr;
    QActionGroup* quietGapChoices_ = nullptr;

    // The adapter of the open port went away; waiting for it to return.
    platform::PortWatcher* portWatcher_ = nullptr;
    bool waitingForAdapter_ = false;
    int lostPortIndex_ = -1;
    QTimer* reconnectRetry_ = nullptr;

    // STM32 download: the engine and the window's side of it (its port, its controls).
    void ensureStm32Download();
    QString lastLoadRefusal_;
    bool lastLoadMissing_ = false;
    std::shared_ptr<stm32::Stm32Engine> stm32Engine_;
    std::shared_ptr<WindowPortTransport> stm32Port_;
    std::shared_ptr<Stm32WindowAdapter> stm32Adapter_;

    FamilyDownload* lpcDownload_ = nullptr;
    FamilyDownload* stcDownload_ = nullptr;
    bool shownOnce_ = false;
    bool closedOnce_ = false;
};
