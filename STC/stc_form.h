#pragma once
// TSTCFrm: the hidden form that owns the STC89 download, its two timers and the threaded
// serial component ComPort1. It reports on the main window it is given.

#include "form_timer.h"
#include "main_form.h"
#include "thread_comm.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <memory>

class TSTCFrm : public QObject, public FamilyDownload {
    Q_OBJECT
public:
    explicit TSTCFrm(TMainForm& mainForm, QObject* parent = nullptr);
    ~TSTCFrm() override;

    void FormCreate();
    void FormClose();
    void BitBtn1Click() override;
    void ComPort1ReceiveData(TComm* sender, const char* buffer, std::uint16_t length);
    void SeekTimerTimer();
    void TimeOutTMTimer();
    bool WhileMcuResponse(int limit, const QString& text);
    bool PrepareTargetFile();
    void SendHexText(const QString& text);

    std::unique_ptr<TComm> ComPort1;
    platform::FormTimer* SeekTimer = nullptr;
    platform::FormTimer* TimeOutTM = nullptr;

    // ---- State of the download ----
    QByteArray StcImage;
    QStringList StcBlocks;
    QString LastResponse;
    QString FirmwareVersion;
    bool Connecting = false;
    bool AwaitingReply = false;
    int TimeoutTicks = 0;

private:
    void runDownload();
    // Progress 0, button enabled, lamp off, timers off, port closed.
    void cleanUp();
    // Ends the download after a wrong answer, with a line in Memo1.
    void failWith(const QString& text);
    // Sends a frame that must be on the line before the port is closed behind it.
    void sendAndLetItLeave(const QString& frame);
    // Closes the port and opens it again at `baud`.
    void reopenAt(std::uint32_t baud);
    bool answerIsPositive(bool (*check)(const QByteArray&));

    TMainForm& main_;
    QByteArray rxBytes_;    // what the chip sent since the last whole answer
    QByteArray lastAnswer_; // the bytes behind LastResponse: the answer from its 0x68
};
