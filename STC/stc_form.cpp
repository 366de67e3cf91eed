#include "stc_form.h"

#include "clock.h"
#include "dialogs.h"
#include "hex_image_loader.h"
#include "port_refusal.h"
#include "stc_protocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cmath>

namespace {

// Extra time after a frame's own wire time before the port may be closed behind it:
// USB adapters hold a few bytes in their own buffers.
constexpr int kLineMarginMs = 30;

} // namespace

TSTCFrm::TSTCFrm(TMainForm& mainForm, QObject* parent)
    : QObject(parent), ComPort1(std::make_unique<TComm>(this)), main_(mainForm) {
    SeekTimer = new platform::FormTimer(this, 20, false);
    TimeOutTM = new platform::FormTimer(this, 1000, true);
    connect(SeekTimer, &platform::FormTimer::timeout, this, &TSTCFrm::SeekTimerTimer);
    connect(TimeOutTM, &platform::FormTimer::timeout, this, &TSTCFrm::TimeOutTMTimer);
    // ComPort1's stored settings: 8N1, no flow control, DTR and RTS low.
    ComPort1->setCommName(QStringLiteral("COM1"));
    ComPort1->setBaudRate(9600);
    ComPort1->setDtrControl(TDtrControl::DtrDisable);
    ComPort1->setRtsControl(TRtsControl::RtsDisable);
    ComPort1->setOutx_XonXoffFlow(false);
    ComPort1->setInx_XonXoffFlow(false);
    // An answer is handed over the moment its length field says it is whole, not after
    // 100 ms of quiet; bytes that make no frame still wait for the quiet.
    ComPort1->MessageComplete = [](const char* buffer, std::size_t length) {
        return stc::answerComplete(QByteArray::fromRawData(buffer, qsizetype(length)));
    };
    ComPort1->OnReceiveData = [this](TComm* sender, const char* buffer, std::uint16_t length) {
        ComPort1ReceiveData(sender, buffer, length);
    };
    FormCreate();
}

TSTCFrm::~TSTCFrm() {
    FormClose();
}

void TSTCFrm::FormCreate() {
    // A failure here shows up at the first conversion, which puts the library in place again.
    stc::ensureConverterLibrary();
    ComPort1->setCommName(QStringLiteral("COM1"));
    ComPort1->setBaudRate(stc::kHandshakeBaud);
    TimeoutTicks = 0;
    StcBlocks.clear();
}

void TSTCFrm::FormClose() {
    ComPort1->CloseComm();
}

void TSTCFrm::SendHexText(const QString& text) {
    const QByteArray bytes = stc::fromHexText(text);
    ComPort1->SendBuffer(bytes.constData(), static_cast<std::uint16_t>(bytes.size()));
}

void TSTCFrm::ComPort1ReceiveData(TComm*, const char* buffer, std::uint16_t length) {
    rxBytes_.append(buffer, length);
    // An answer is complete when its length field points at its 0x16; a 0x16 inside it or
    // at the end of a piece proves nothing.
    const auto frame = stc::findChipFrame(rxBytes_);
    if (!frame) return;
    // Everything read from the answer is counted from its 0x68, so a frame start in front
    // (sent by some boot loaders, not by others) and noise before it shift nothing.
    lastAnswer_ = frame->counted(rxBytes_);
    LastResponse = stc::toHexText(lastAnswer_);
    FirmwareVersion = stc::firmwareVersion(lastAnswer_);
    Connecting = false;
    AwaitingReply = false;
    rxBytes_.clear();
}

void TSTCFrm::SeekTimerTimer() {
    SendHexText(stc::kSeekBytes);
    rxBytes_.clear();
}

void TSTCFrm::TimeOutTMTimer() {
    ++TimeoutTicks;
}

void TSTCFrm::cleanUp() {
    main_.ProgressBar1->setValue(0);
    Connecting = false;
    main_.BitBtn1->setEnabled(true);
    main_.setPortLamp(false);
    SeekTimer->setEnabled(false);
    TimeOutTM->setEnabled(false);
    ComPort1->CloseComm();
}

bool TSTCFrm::WhileMcuResponse(int limit, const QString& text) {
    TimeoutTicks = 0;
    TimeOutTM->setEnabled(true);
    while (AwaitingReply) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (AwaitingReply && TimeoutTicks >= limit) {
            cleanUp();
            main_.appendLine(text);
            main_.setTopmost(false);
            return false;
        }
    }
    TimeOutTM->setEnabled(false);
    return true;
}

bool TSTCFrm::PrepareTargetFile() {
    const QString path = main_.Edit2->text();
    auto refuse = [this](const QString& line) {
        main_.setPortLamp(false);
        main_.appendLine(line);
        main_.ProgressBar1->setValue(0);
        main_.BitBtn1->setEnabled(true);
        return false;
    };
    if (!QFileInfo::exists(path)) return refuse(QStringLiteral("上载文件不存在 ！"));
    const stc::CheckedHexImage image = stc::LoadCheckedHexImage(path);
    if (!image.refusal.isEmpty()) {
        StcImage.clear();
        StcBlocks.clear();
        main_.Label10->clear();
        return refuse(image.refusal);
    }
    StcImage = image.bytes;
    main_.Label10->setText(stc::imageSizeText(StcImage.size()));
    // A file that yields no program (not Intel HEX, or nothing but zeros) is not sent.
    if (StcImage.isEmpty()) return refuse(QStringLiteral("目标文件无可下载的数据，文件不可用 ！"));
    StcBlocks = stc::makeStcBlocks(StcImage);
    main_.appendLine(QStringLiteral("下载目标代码"));
    return true;
}

void TSTCFrm::reopenAt(std::uint32_t baud) {
    ComPort1->CloseComm();
    ComPort1->setBaudRate(baud);
    ComPort1->OpenComm();
}

void TSTCFrm::sendAndLetItLeave(const QString& frame) {
    QElapsedTimer sent;
    sent.start();
    SendHexText(frame);
    // Closing the port purges what it has not sent yet: wait for the whole frame to be on
    // the line (its wire time at the current rate plus a margin), never less than 100 ms.
    const int bytes = static_cast<int>(frame.size() / 2);
    const int wait = std::max(100, stc::wireTimeMs(bytes, ComPort1->BaudRate()) + kLineMarginMs);
    while (sent.elapsed() < wait || !ComPort1->SendQueueEmpty()) {
        if (sent.elapsed() > wait + 2000) break;
        platform::sleepMs(2);
    }
}

void TSTCFrm::failWith(const QString& text) {
    cleanUp();
    main_.appendLine(text);
    main_.setTopmost(false);
}

bool TSTCFrm::answerIsPositive(bool (*check)(const QByteArray&)) {
    return check(stc::answerPayload(lastAnswer_));
}

void TSTCFrm::BitBtn1Click() {
    try {
        runDownload();
    } catch (const std::exception& e) {
        // Whatever stopped the download, the window must be usable again.
        cleanUp();
        main_.BitBtn2->setEnabled(true);
        main_.Memo1->setEnabled(true);
        main_.setTopmost(false);
        platform::showMessage(&main_, QString::fromLocal8Bit(e.what()));
    }
}

void TSTCFrm::runDownload() {
    // The target file.
    if (!PrepareTargetFile()) return;

    // Open at the handshake rate.
    main_.BitBtn1->setEnabled(false);
    ComPort1->setCommName(main_.ComboBox1->currentText());
    ComPort1->setBaudRate(stc::kHandshakeBaud);
    try {
        ComPort1->OpenComm();
    } catch (const ECommsError&) {
        platform::showMessage(&main_,
                              platform::withPortRefusalReason(
                                  QStringLiteral("当前串口号已经被占用，或其它错误 ！\r"
                                                 "请选择其它串口，或检查串口设置是否正确。"),
                                  main_.ComboBox1->currentIndex(), ComPort1->openFailure()));
        main_.setTopmost(false);
        main_.BitBtn1->setEnabled(true);
        return;
    }

    // The port is open: lamp on, no parity, and a moment for the line to settle.
    main_.setPortLamp(true);
    ComPort1->setParity(TParity::None);
    ComPort1->setBaudRate(stc::kHandshakeBaud);
    platform::sleepMs(100);

    // Reset pulse on RTS.
    if (main_.CheckBox2->isChecked()) {
        bool ok = false;
        const int pulseMs = main_.Edit4->text().toInt(&ok);
        if (!ok)
            throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value")
                                         .arg(main_.Edit4->text())
                                         .toStdString());
        ComPort1->setRtsControl(TRtsControl::RtsEnable);
        platform::sleepMs(pulseMs);
        ComPort1->setRtsControl(TRtsControl::RtsDisable);
    }

    // Connect: 0x7F 0x7F every 20 ms until the chip answers.
    main_.appendLine(QStringLiteral("正在连机 。。。"));
    rxBytes_.clear();
    SeekTimer->setEnabled(true);
    TimeoutTicks = 0;
    Connecting = true;
    bool limitOk = false;
    int connectLimit = main_.Edit3->text().toInt(&limitOk);
    if (!limitOk) connectLimit = 3;
    while (Connecting) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        TimeOutTM->setEnabled(true);
        if (Connecting && TimeoutTicks >= connectLimit) {
            cleanUp();
            main_.appendLine(QStringLiteral("连接超时 ！"));
            return;
        }
    }

    // The chip's status frame.
    SeekTimer->setEnabled(false);
    TimeOutTM->setEnabled(false);
    main_.appendLine(QStringLiteral("连机成功! 固件版本:") + stc::versionText(FirmwareVersion));
    main_.repaint();

    // Chip and crystal; last match wins.
    const int model = stc::identifyChip(LastResponse);
    // Boot loaders whose status frame the signatures do not cover still report the clock
    // count they measured at the handshake rate.
    const int crystalIndex = stc::statusCrystal(lastAnswer_, stc::kHandshakeBaud);

    // Refuse a chip or crystal without a table row.
    if (model == 0) {
        platform::showMessage(
            &main_, QStringLiteral("当前版本支持 MCU: 89C51RC/89C52RC/89C55RD+/89C516RD+ ！"));
        cleanUp();
        main_.appendLine(QStringLiteral("未支持的 MCU ！"));
        main_.setTopmost(false);
        return;
    }
    if (crystalIndex == 0) {
        platform::showMessage(
            &main_, QStringLiteral(
                        "当前版本支持 Oscillator: 11.0592/12.00/18.432/22.1184/24.00/36.864 ！"));
        cleanUp();
        main_.appendLine(QStringLiteral("未支持的 Oscillator ！"));
        main_.setTopmost(false);
        return;
    }
    const stc::Chip& chip = *stc::chipByIndex(model);
    const stc::Crystal& crystal = *stc::crystalByIndex(crystalIndex);

    // The image must fit the chip.
    main_.appendLine(chip.name + crystal.text);
    if (StcImage.size() > chip.flashBytes) {
        failWith(QStringLiteral("程序太大 (%1 Byte)，超出 %2 的 Flash 容量 (%3 Byte) ！")
                     .arg(StcImage.size())
                     .arg(chip.name)
                     .arg(chip.flashBytes));
        return;
    }

    // Baud setting 1.
    AwaitingReply = true;
    sendAndLetItLeave(crystal.baudFrame1);
    reopenAt(crystal.transferBaud);
    if (!WhileMcuResponse(6, QStringLiteral("调整波特率一超时 ！"))) return;
    main_.appendLine(QStringLiteral("调整波特率一完成 ！"));
    main_.appendLine(QStringLiteral("第二次调整波特率 。。。"));

    // Baud setting 2.
    reopenAt(stc::kHandshakeBaud);
    platform::sleepMs(100);
    AwaitingReply = true;
    sendAndLetItLeave(crystal.baudFrame2);
    reopenAt(crystal.transferBaud);
    if (!WhileMcuResponse(6, QStringLiteral("调整波特率二超时 ！"))) return;
    main_.appendLine(QStringLiteral("调整波特率二完成 ！"));
    main_.appendLine(QStringLiteral("正在发送控制信息 。。。"));

    // Control information, five times.
    for (int i = 0; i < 5; ++i) {
        AwaitingReply = true;
        SendHexText(stc::kControlFrame);
        if (!WhileMcuResponse(6, QStringLiteral("写控制信息超时 ！"))) return;
    }
    main_.appendLine(QStringLiteral("发送控制信息完成 ！"));
    main_.appendLine(QStringLiteral("正在擦除芯片 。。。"));

    // Erase.
    AwaitingReply = true;
    SendHexText(chip.eraseFrame);
    if (!WhileMcuResponse(12, QStringLiteral("擦除芯片超时 ！"))) return;
    if (!answerIsPositive(stc::isPositiveEraseAnswer)) {
        failWith(QStringLiteral("擦除芯片失败 ！"));
        return;
    }
    main_.appendLine(QStringLiteral("擦除芯片完成 ！"));

    // Upload, 128 bytes a block.
    AwaitingReply = false;
    main_.appendLine(QStringLiteral("正在上载数据 。。。"));
    const int count = static_cast<int>(StcBlocks.size());
    for (int i = 0; i < count; ++i) {
        const QString frame = stc::dataBlockFrame(i, StcBlocks[i]);
        AwaitingReply = true;
        SendHexText(frame);
        main_.ProgressBar1->setValue(static_cast<int>(std::nearbyint((i + 1) * 100.0 / count)));
        if (!WhileMcuResponse(10, QStringLiteral("上载数据超时 ！"))) return;
        if (!stc::isPositiveBlockAnswer(stc::answerPayload(lastAnswer_), StcBlocks[i])) {
            failWith(QStringLiteral("上载数据失败：芯片未确认地址 %1 的数据块 ！")
                         .arg(i * stc::kBlockSize, 4, 16, QLatin1Char('0'))
                         .toUpper());
            return;
        }
    }

    // Clock mode option.
    const bool doubleSpeed = main_.BitBtn7->text() == QStringLiteral("6T");
    main_.appendLine(doubleSpeed ? QStringLiteral("设置为双倍速 ！")
                                 : QStringLiteral("设置为单倍速 ！"));
    AwaitingReply = true;
    SendHexText(doubleSpeed ? stc::kOptionDoubleSpeedFrame : stc::kOptionSingleSpeedFrame);
    if (!WhileMcuResponse(10, QStringLiteral("设置选项超时 ！"))) return;
    if (!answerIsPositive(stc::isPositiveOptionAnswer)) {
        failWith(QStringLiteral("设置选项失败 ！"));
        return;
    }
    main_.appendLine(doubleSpeed ? QStringLiteral("设置为双倍速完成 ！")
                                 : QStringLiteral("设置为单倍速完成 ！"));

    // The final frame.
    AwaitingReply = true;
    SendHexText(stc::kFinalFrame);
    if (!WhileMcuResponse(10, QStringLiteral("设置选项超时 ！"))) return;
    main_.appendLine(QStringLiteral("发送结束标志 ！"));

    // End frame; no answer comes.
    AwaitingReply = true;
    sendAndLetItLeave(stc::kEndFrame);
    main_.appendLine(QStringLiteral("上载数据成功 ！"));

    // Done: back to the handshake rate, port closed.
    main_.ProgressBar1->setValue(0);
    ComPort1->setBaudRate(stc::kHandshakeBaud);
    main_.BitBtn1->setEnabled(true);
    main_.setPortLamp(false);
    ComPort1->CloseComm();
    main_.finishSuccessfulDownload();
}
