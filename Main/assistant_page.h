#pragma once
// AssistantPage: the serial debugging assistant. The widget is the assistant's tab (port
// panel, receive display buttons, transmit path); beside it the page owns the receive area
// above the tabs, with the DB9 help picture in its place, which the other pages borrow for
// their messages. It keeps what was received, renders it, records it to a file and offers
// the options for long sessions in the receive area's context menu. The window lends it the
// shared polled driver and answers what only the window knows (AssistantHost).
// Controls and handlers keep their form names. The code lives in files by subject:
// assistant_page.cpp (building and wiring), assistant_port_panel.cpp (port panel, adapter
// going and coming back), assistant_transmit.cpp, assistant_receive.cpp and
// assistant_session.cpp (options for long sessions, recording).

#include "assistant_options.h"
#include "nox_comm_driver.h"
#include "receive_format.h"
#include "send_list.h"

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class PlotWidget;
class QPushButton;
class QShortcut;
class QSplitter;
class QTimer;
class ReceiveRecorder;
class SendListPanel;
class TPictureBox;
namespace platform {
class FormTimer;
class PortWatcher;
class SettingsStore;
} // namespace platform
namespace plot {
class CsvWriter;
class SampleParser;
} // namespace plot

// What the assistant asks of the window that holds it.
class AssistantHost {
public:
    virtual ~AssistantHost() = default;
    // Whether the assistant is the page on show: it receives, and its timer sends, only then.
    virtual bool assistantShown() const = 0;
    // Whether a download holds the shared port; its adapter going away is the download's to
    // handle.
    virtual bool downloadRunning() const = 0;
    virtual void setStatusText(int panel, const QString& text) = 0;
    // The user chose a port or baud rate in the panel; the ISP page shows the same choice.
    virtual void portChoiceChanged(int portIndex, int baudIndex) = 0;
};

// The assistant's controls by their form names. The page makes them; the window that holds
// the page keeps the same names by taking a copy of these pointers.
struct AssistantControls {
    QPlainTextEdit* Memo1 = nullptr; // the receive area
    QFrame* Panel1 = nullptr;        // the help panel in the receive area's place
    TPictureBox* Image3 = nullptr;   // the help picture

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
    platform::FormTimer* Timer1 = nullptr; // timed sending

    // Options for long sessions, in the receive area's context menu; all off at first.
    QAction* LongSessionAction = nullptr; // no wipe at 9999 bytes, the view keeps the newest 1 MB
    QAction* TimeStampsAction = nullptr;  // each line (hex: each burst) starts with its time
    QAction* HexDumpAction = nullptr;     // offset, 16 bytes in hex, their characters
    QAction* RecordAction = nullptr;      // append what arrives to RecordFile
    QAction* RecordRawAction = nullptr;   // record the raw bytes rather than the text shown
    QAction* ReconnectAction = nullptr;   // reopen the port when its adapter returns
    QMenu* QuietGapMenu = nullptr;        // the quiet gap that starts a new hex line
    QAction* PlotViewAction = nullptr;    // "波形显示": the plot below the receive area
};

class AssistantPage : public QWidget, public AssistantControls {
    Q_OBJECT
public:
    AssistantPage(TNoxCommDriver* driver, AssistantHost& host, QWidget* parent = nullptr);
    ~AssistantPage() override;

    // The receive area and, in its place, the help picture: the window puts it above the tabs.
    QWidget* receiveView() const { return receiveView_; }
    // Another list of the window that names the COM ports; it shows their devices too.
    void alsoDescribePortsIn(QComboBox* list);

    // ---- State ----
    // The long-session options' values beside their menu's switches.
    int QuietGapMs = 20;
    QString RecordFile; // empty: no recording
    TNoxCommDriver* const ComDriver;
    bool PortOpened = false; // the window holds ComDriver open
    std::int32_t SentCount = 0;
    // Counts every byte in long-session mode, so it outgrows 32 bits in a long enough session.
    std::int64_t ReceivedCount = 0;
    QByteArray ReceivedLog;

    // ---- Port panel and the window's port operations ----
    // The driver settings an opening uses, as indexes of the port panel's lists (ComboBox1
    // to ComboBox5, the driver's enumerations).
    struct PortChoice {
        int port = 0;
        int baud = 0;
        int dataBits = 0;
        int stopBits = 0;
        int parity = 0;
    };
    // Opens with what the lists show.
    bool ComPort_Open();
    // Opens with `choice` (a download's own line settings); the lists stay as they are.
    // On failure both show the same message.
    bool ComPort_Open(const PortChoice& choice);
    bool ComPort_Close();
    void BitBtn3Click();
    void ComboBox1Change();
    void CheckBox3Click();
    void CheckBox4Click();
    void BitBtn10Click();
    void Image3Click();
    // Lamp picture of BitBtn3: green while a port is open, red otherwise.
    void setPortLamp(bool open);
    // The lists' tool tips and greyed items tell which device each COM name means now.
    void refreshPortDescriptions();
    // The device under the open port failed (pulled out, hung up).
    void portLineFailed();

    // ---- Transmit path ----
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

    // ---- Receive display ----
    // The driver's receive handler: acts only while the assistant is on show.
    void ComDriverReceiveData(TNoxCommDriver* Sender, const void* DataPtr, std::int32_t DataSize);
    void CheckHexRXDClick();
    void BitBtn5Click();
    void BitBtn9Click();
    // The placeholder the receive area shows when the assistant page is chosen.
    void showReceivePlaceholder();
    // True while received bytes wait for the next refresh of the receive area.
    bool receiveRefreshPending() const;
    // The receive area's text as the user sees it. Hex is shown in rows that fill the box's
    // width, as wrapping would; the rows' breaks are not part of the text.
    QString receiveAreaText() const;
    // The clock that stamps received bytes (milliseconds since the epoch); tests fix it.
    using ReceiveClock = std::function<qint64()>;
    void setReceiveClock(ReceiveClock clock) { receiveClock_ = std::move(clock); }
    // The form the receive area shows now.
    receive::ViewFormat receiveViewFormat() const;

    // ---- Options for long sessions ----
    // The receive area's context menu: the text box's own items, then the options.
    QMenu* createReceiveAreaMenu();
    void setQuietGapMs(int ms);
    // Starts recording to `path` (RecordFile := path); false, with a message, when the file
    // cannot be opened. An empty path stops the recording.
    bool setRecordFile(const QString& path);
    bool recording() const;
    // Hands what was received to the record file and waits until it is written.
    void flushRecording();
    // The options are kept beside the window's settings, each value on its own.
    void readSessionOptions(const platform::SettingsStore& store);
    void writeSessionOptions(platform::SettingsStore& store) const;

    // ---- Plot ----
    // The plot's values as the settings keep them; the page applies them through the setters.
    const assistant::PlotOptions& plotOptions() const { return plotOptions_; }
    PlotWidget* plotView() const { return plot_; }
    QSplitter* receiveSplitter() const { return receiveSplitter_; }
    // Shows or hides the plot below the receive area. Shown, the window grows by the plot's
    // height as far as the screen has room, and the receive area keeps its place and size.
    void setPlotView(bool on);
    void setPlotFormat(plot::InputFormat format);
    void setPlotPoints(int points);
    // An empty end is set by the data.
    void setPlotYRange(std::optional<double> low, std::optional<double> high);
    // Starts appending every parsed sample to `path` as CSV (PlotRecordFile := path); false,
    // with a message, when the file cannot be opened. An empty path stops the recording.
    bool setPlotRecordFile(const QString& path);
    bool plotRecording() const;
    // Hands the rows not yet written to the record file and waits until they are written.
    void flushPlotRecording();
    // The samples the plot keeps, as CSV, and the picture as PNG; false with a message when
    // the file cannot be written.
    bool exportPlotCsv(const QString& path);
    bool exportPlotPng(const QString& path);
    // The plot's own context menu.
    QMenu* createPlotMenu();
    void PlotYRangeClick();

    // ---- What is appended to sends, and the send list ----
    const assistant::SendOptions& sendOptions() const { return sendOptions_; }
    // Hex sends get the checksum over their bytes from `from` on.
    void setSendChecksum(sending::Checksum checksum, int from = 0);
    // Text sends get the line end after everything else.
    void setSendLineEnd(sending::LineEnd lineEnd);
    // The send area's context menu: the text box's own items, then these options.
    QMenu* createSendAreaMenu();
    const std::vector<sending::ListItem>& sendList() const { return sendList_; }
    void setSendList(std::vector<sending::ListItem> items);
    // Sends item `index` (from 0) as it is; false when the port is closed or stopped taking
    // data (with the port's usual message), or there is no such item.
    bool sendListItem(int index);
    // "依次发送": every item in order with its delay; looping, again until stopped.
    void startSendSequence(bool loop);
    void stopSendSequence();
    bool sendSequenceRunning() const;
    // The panel, made on first call.
    SendListPanel* sendListPanel() { return ensureSendListPanel(); }
    void setSendListPanelShown(bool shown);
    void SendListEditClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildReceiveView();
    void buildControls();
    void connectHandlers();
    void buildSessionOptions();
    void connectSessionHandlers();

    // Every byte the assistant receives comes in here, in order, with the time it arrived.
    void takeReceived(const char* bytes, qsizetype count, qint64 arrivalMs);
    void renderReceivedLog(bool fromScratch);
    qint64 renderStart(const receive::ViewFormat& format) const;
    void keepNewestReceived();

    // The text of an edit box as the byte string a Windows control hands out: CR LF line
    // ends, in the system code page.
    static QByteArray crlfBytes(const QString& text);
    void closeAfterWriteFailure();
    bool sendBytes(const QByteArray& bytes); // false when the port stopped taking data

    void sessionOptionChanged();
    void RecordActionClick();
    void recordingFailed(const QString& path, const QString& reason);

    void buildPlot();
    void connectPlotHandlers();
    // Received bytes become plot samples while the plot is shown or recorded.
    void feedPlot(const char* bytes, qsizetype count, qint64 arrivalMs);
    bool plotParsing() const;
    void restartPlotParsing();
    void restartPlotCsv();
    void plotRecordingFailed(const QString& path, const QString& reason);
    void readPlotOptions(const platform::SettingsStore& store);
    // Whether the settings get the plot's keys: not while a file without them is left alone.
    bool plotKeysWritten(const platform::SettingsStore& store) const;
    void PlotRecordClick();
    void PlotExportCsvClick();
    void PlotExportPngClick();

    void buildSendOptions();
    void connectSendHandlers();
    void updateFunctionKeys();
    SendListPanel* ensureSendListPanel();
    void sendNextInSequence();
    void readSendOptions(const platform::SettingsStore& store);
    void writeSendOptions(platform::SettingsStore& store) const;

    void portsChanged();
    bool assistantHoldsPort() const;
    void letLostAdapterGo();
    void tryReconnect();
    void stopWaitingForAdapter();
    // The user switched reconnecting off while the page waited for the adapter.
    void giveUpWaitingForAdapter();
    PortChoice listedChoice() const;
    bool openComDriver(const PortChoice& choice); // ComPort_Open without its message

    AssistantHost& host_;
    QWidget* receiveView_ = nullptr;
    QList<QComboBox*> portLists_;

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

    // The plot below the receive area.
    assistant::PlotOptions plotOptions_;
    QSplitter* receiveSplitter_ = nullptr;
    QWidget* receiveStack_ = nullptr; // the receive area and the help panel in its place
    PlotWidget* plot_ = nullptr;
    int windowGrownBy_ = 0; // what showing the plot added to the window's height
    std::unique_ptr<plot::SampleParser> plotParser_;
    std::vector<plot::Sample> plotSamples_;   // reused for every received piece
    ReceiveRecorder* plotRecorder_ = nullptr; // PlotRecordFile, in the raw form
    std::unique_ptr<plot::CsvWriter> plotCsv_;
    QAction* plotFloat32Action_ = nullptr;

    // What is appended to sends, and the send list.
    assistant::SendOptions sendOptions_;
    bool sendOptionsSeen_ = false; // the settings file held them
    std::vector<sending::ListItem> sendList_;
    bool sendListSeen_ = false;
    SendListPanel* sendListPanel_ = nullptr;
    QList<QShortcut*> functionKeys_; // F1..F12: items 1..12
    QTimer* sequenceTimer_ = nullptr;
    int sequenceNext_ = 0;
    bool sequenceLoop_ = false;
};
