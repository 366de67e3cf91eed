#include "stc_form.h"

#include "window_reporter.h"

#include "device_table.h"
#include "dialogs.h"
#include "hex_image_loader.h"
#include "network_address.h"
#include "port_map.h"
#include "port_refusal.h"
#include "stc_protocol.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <stdexcept>

TSTCFrm::TSTCFrm(TMainForm& mainForm, QObject* parent)
    : QObject(parent), ComPort1(std::make_unique<TComm>(this)), main_(mainForm) {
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
    port_ = std::make_unique<StcCommTransport>(*ComPort1);
    // A pulled adapter ends the download at once, not at the step's time-out.
    ComPort1->OnRequestHangup = [this](TComm*) { port_->hungUp(); };
    engine_ = std::make_unique<stc::StcEngine>();
    connect(engine_.get(), &stc::StcEngine::chipRefused, this,
            [this](const QString& text) { platform::showMessage(&main_, text); });
    FormCreate();
}

TSTCFrm::~TSTCFrm() {
    // The engine must not report into a form being taken apart.
    engine_.reset();
    FormClose();
}

void TSTCFrm::FormCreate() {
    // A failure here shows up at the first conversion, which puts the library in place again.
    stc::ensureConverterLibrary();
    ComPort1->setCommName(QStringLiteral("COM1"));
    ComPort1->setBaudRate(stc::kHandshakeBaud);
}

void TSTCFrm::FormClose() {
    ComPort1->CloseComm();
}

void TSTCFrm::ComPort1ReceiveData(TComm*, const char* buffer, std::uint16_t length) {
    port_->received(buffer, length);
}

void TSTCFrm::SeekTimerTimer() {
    engine_->sendSeekBytes();
}

void TSTCFrm::TimeOutTMTimer() {
    engine_->countTick();
}

bool TSTCFrm::PrepareTargetFile(const QString& path) {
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
        main_.Label10->clear();
        return refuse(image.refusal);
    }
    StcImage = image.bytes;
    main_.Label10->setText(stc::imageSizeText(StcImage.size()));
    // A file that yields no program (not Intel HEX, or nothing but zeros) is not sent.
    if (StcImage.isEmpty()) return refuse(QStringLiteral("目标文件无可下载的数据，文件不可用 ！"));
    return true;
}

void TSTCFrm::enableFileControls() {
    main_.BitBtn2->setEnabled(true);
    main_.Memo1->setEnabled(true);
}

void TSTCFrm::restoreAfterException(const QString& text) {
    engine_->stopTimers();
    main_.ProgressBar1->setValue(0);
    main_.BitBtn1->setEnabled(true);
    main_.setPortLamp(false);
    ComPort1->CloseComm();
    enableFileControls();
    main_.setTopmost(false);
    platform::showMessage(&main_, text);
}

void TSTCFrm::start(const WindowDownloadRun& run, WindowReporter& reporter) {
    if (engine_->running()) return;
    try {
        startDownload(run, reporter);
    } catch (const std::exception& e) {
        // Whatever stopped the download, the window must be usable again.
        restoreAfterException(QString::fromLocal8Bit(e.what()));
    }
}

void TSTCFrm::startDownload(const WindowDownloadRun& run, WindowReporter& reporter) {
    if (!PrepareTargetFile(run.page.firmwarePath)) {
        enableFileControls();
        return;
    }
    core::DownloadRequest request = run.request;
    request.image.assign(StcImage.begin(), StcImage.end());
    if (request.reset.pulse && !stcPulseMs(run.page))
        throw std::runtime_error(QStringLiteral("'%1' is not a valid integer value")
                                     .arg(run.page.pulseText)
                                     .toStdString());
    if (!run.lineRefusal.isEmpty()) {
        main_.appendLine(run.lineRefusal);
        enableFileControls();
        return;
    }

    portIndex_ = run.page.portIndex;
    const QString mapped = platform::devicePathForPort(portIndex_);
    overNetwork_ = platform::looksLikeNetworkPort(mapped);
    const auto address = platform::parseNetworkAddress(mapped);
    if (overNetwork_ && address && address->kind == platform::NetworkPortKind::RawSocket) {
        // The download changes the rate after the handshake, which a raw port cannot carry.
        platform::showMessage(&main_, QStringLiteral("%1 是不带线路控制的原始 TCP 端口，"
                                                     "无法切换波特率：请改用 rfc2217://")
                                          .arg(mapped));
        enableFileControls();
        return;
    }
    core::Transport* line = port_.get();
    if (overNetwork_) {
        if (!networkPort_) networkPort_ = std::make_unique<core::SerialTransport>();
        request.portPath = mapped;
        line = networkPort_.get();
    }

    reporter.portRefused = [this](const QString& message) { portRefused(message); };
    reporter.familyEnd = [this](core::DownloadResult result) { runEnded(result); };
    main_.BitBtn1->setEnabled(false);
    engine_->start(request, *line, reporter);
    if (engine_->running()) {
        reporter.portOpened();
        main_.setPortLamp(true);
    }
}

void TSTCFrm::portRefused(const QString& message) {
    // The port would not open: the window is as it was before the button.
    platform::OpenFailure failure = ComPort1->openFailure();
    if (overNetwork_) failure = {platform::OpenFailureKind::Network, QString(), 0, message};
    platform::showMessage(&main_, platform::withPortRefusalReason(
                                      QStringLiteral("当前串口号已经被占用，或其它错误 ！\r"
                                                     "请选择其它串口，或检查串口设置是否正确。"),
                                      portIndex_, failure));
    main_.setTopmost(false);
    main_.BitBtn1->setEnabled(true);
    enableFileControls();
}

void TSTCFrm::runEnded(core::DownloadResult result) {
    main_.setPortLamp(false);
    switch (result) {
    case core::DownloadResult::Programmed:
        break;
    case core::DownloadResult::PortError:
        main_.setTopmost(false);
        // A port that would not open again at another rate says why in a box. A line that
        // went away (the adapter pulled) has said so in the log: a box with nothing to add
        // would hold the next press and the window's close until someone found it.
        if (!port_->lastError().isEmpty()) platform::showMessage(&main_, port_->lastError());
        break;
    default:
        // A connection that timed out leaves the window's style as it is.
        if (engine_->stage() != stc::Stage::Connecting) main_.setTopmost(false);
        break;
    }
    enableFileControls();
}
