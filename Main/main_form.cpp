// The main window: start-up, page switching, the clock with the automatic-download watch,
// links, and the helpers the download procedures use.

#include "main_form.h"

#include "artwork.h"
#include "dialogs.h"
#include "form_controls.h"
#include "host_lookup.h"
#include "widgets/marquee_line.h"
#include "widgets/picture_box.h"
#include "widgets/status_line.h"
#include "window_download.h"
#include "window_texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QUrl>

// Members are initialised in declaration order: ComDriver and Assistant come before the reference
// members, so each reference binds to a field of a page that already exists.
TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), ComDriver(new TNoxCommDriver(this)),
      Assistant(new AssistantPage(ComDriver, *this)), QuietGapMs(Assistant->QuietGapMs),
      RecordFile(Assistant->RecordFile), PortOpened(Assistant->PortOpened),
      SentCount(Assistant->SentCount), ReceivedCount(Assistant->ReceivedCount),
      ReceivedLog(Assistant->ReceivedLog) {
    // AutoIspTimer is enabled later, by FormCreate or TimerSecTimer, and disables itself on its
    // first tick, so it acts as a short delay before a download starts.
    TimerSec = new platform::FormTimer(this, 1000, true);
    AutoIspTimer = new platform::FormTimer(this, 200, false);
    OvertimeT = new platform::FormTimer(this, 1000, false);
    Timer5 = new platform::FormTimer(this, 3, false);
    // Copies the page's control pointers into the window's AssistantControls base, so names such
    // as Memo1 refer to the page's widgets.
    AssistantControls::operator=(*Assistant);
    // A network port's name is looked up while the window goes on painting and timing.
    platform::setHostLookupTurnsEvents(true);
    // The order matters here: controls are built before WindowDownload and connectHandlers use
    // them, and FormCreate then reads the settings into controls that already exist.
    buildWindow();
    download_ = std::make_unique<WindowDownload>(*this);
    connectHandlers();
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::setLpcDownload(FamilyDownload* lpc) {
    download_->setLpcDownload(lpc);
}

void TMainForm::setStcDownload(FamilyDownload* stc) {
    download_->setStcDownload(stc);
}

void TMainForm::connectHandlers() {
    connect(TimerSec, &platform::FormTimer::timeout, this, &TMainForm::TimerSecTimer);
    connect(AutoIspTimer, &platform::FormTimer::timeout, this, &TMainForm::AutoIspTimerTimer);
    connect(RzPageControl1, &QTabWidget::currentChanged, this, &TMainForm::RzPageControl1Change);
    connect(StatusBar1, &TStatusLine::clicked, this, &TMainForm::StatusBar1Click);
    connect(Image5, &TPictureBox::clicked, this, &TMainForm::Image4Click);
    connect(RzMarqueeStatus1, &TMarqueeLine::clicked, this, &TMainForm::RzMarqueeStatus1Click);

    // ISP page. Lists react to the user's choice only: a change made by the program
    // (settings, forced line settings) runs no handler.
    connect(BitBtn1, &QPushButton::clicked, this, &TMainForm::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TMainForm::BitBtn2Click);
    connect(BitBtn7, &QPushButton::clicked, this, &TMainForm::BitBtn7Click);
    connect(BtnLineControl, &QPushButton::clicked, this, &TMainForm::BtnLineControlClick);
    connect(MCUType, &QComboBox::activated, this, &TMainForm::MCUTypeChange);
    connect(ComboBox6, &QComboBox::activated, this, &TMainForm::ComboBox6Change);
    connect(ComboBox7, &QComboBox::activated, this, &TMainForm::ComboBox7Change);
    // Check boxes and edits react to any change, as a restored setting must.
    connect(CheckBox2, &QCheckBox::toggled, this, &TMainForm::CheckBox2Click);
    connect(Edit3, &QLineEdit::textChanged, this, &TMainForm::Edit3Change);
    connect(Edit4, &QLineEdit::textChanged, this, [this] { form_controls::keepAtLeastOne(Edit4); });
    // Typed keys of both number fields go through eventFilter to Edit3KeyPress.
    for (QLineEdit* numberField : {Edit3, Edit4})
        numberField->installEventFilter(this);

    // The shared driver: what it receives goes to the assistant, which also lets the port
    // go when the device fails under it.
    ComDriver->OnReceiveData = [this](TNoxCommDriver* sender, const void* bytes,
                                      std::int32_t size) {
        Assistant->ComDriverReceiveData(sender, bytes, size);
    };
    connect(ComDriver, &TNoxCommDriver::lineFailed, Assistant, &AssistantPage::portLineFailed);
    Assistant->alsoDescribePortsIn(ComboBox6);
    Assistant->refreshPortDescriptions();
}

bool TMainForm::assistantShown() const {
    return RzPageControl1->currentWidget() == Assistant;
}

bool TMainForm::downloadRunning() const {
    // BitBtn1 is disabled while a download runs, so its enabled state stands for the download
    // state.
    return !BitBtn1->isEnabled();
}

void TMainForm::portChoiceChanged(int portIndex, int baudIndex) {
    // setCurrentIndex does not emit activated, so the ISP page's ComboBox6Change and
    // ComboBox7Change do not run for this mirrored choice.
    ComboBox6->setCurrentIndex(portIndex);
    ComboBox7->setCurrentIndex(baudIndex);
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    // Panel8 is laid out by hand on each resize: the status line fills all but the right 28
    // pixels, and the mark sits 26 pixels in from the right edge. For a width of 400, the line is
    // 372 wide and the mark is at x 374.
    if (watched == Panel8 && event->type() == QEvent::Resize) {
        const int width = Panel8->width();
        StatusBar1->setGeometry(0, 0, width - 28, Panel8->height());
        Image5->move(width - 26, 2);
    }
    // Only keys that produce one character are filtered. Edit3KeyPress sets the key to QChar(0) to
    // discard it, and returning true then keeps the edit from seeing it. Keys without text, such
    // as arrows, pass through.
    if (event->type() == QEvent::KeyPress && (watched == Edit3 || watched == Edit4)) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        if (text.size() == 1) {
            QChar key = text.at(0);
            Edit3KeyPress(watched, key);
            if (key.isNull()) return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TMainForm::FormCreate() {
    setPortLamp(false);
    setWindowTitle(window_texts::kWindowCaption);
    RzMarqueeStatus1->setCaption(window_texts::slogan());
    // When readSettings fails, the rest of start-up is skipped: the status text, the port
    // mirroring, the model setup and the automatic watch.
    if (!readSettings()) return;
    setStatusText(0, QStringLiteral("就绪"));
    // The ISP page's lists copy the port and speed chosen on the assistant page, as read from the
    // settings.
    ComboBox6->setCurrentIndex(ComboBox1->currentIndex());
    ComboBox7->setCurrentIndex(ComboBox2->currentIndex());
    MCUTypeChange();
    if (CheckBox1->isChecked()) {
        AutoIspTimer->setEnabled(true);
        // Primes the watch with the file's present time, so only a later change starts a download.
        // When the file is missing the text is empty, so the file's first appearance counts as a
        // change.
        LastFileTimeText =
            QFileInfo::exists(Edit2->text()) ? FileModifiedTime(Edit2->text()) : QString();
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // showEvent arrives on every show, including the one setTopmost makes; the flag keeps FormShow
    // to the first.
    if (!shownOnce_) {
        shownOnce_ = true;
        FormShow();
    }
}

void TMainForm::FormShow() {
    RzPageControl1Change();
    // Settings problems are told here rather than in FormCreate, so they are appended after
    // RzPageControl1Change has filled Memo1 for the current page and are not overwritten.
    for (const QString& value : std::as_const(unusableSettings_))
        appendLine(QStringLiteral("设置文件中的值无法使用，已忽略：%1").arg(value));
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // FormClose runs once, however many close events arrive.
    if (!closedOnce_) {
        closedOnce_ = true;
        FormClose();
    }
    QWidget::closeEvent(event);
}

void TMainForm::RzPageControl1Change() {
    // The assistant's hex dump may have left its font of equal widths.
    if (Memo1->font() != artwork::windowFont(14)) Memo1->setFont(artwork::windowFont(14));
    // Index 0 is the ISP page, 1 the assistant and 2 the page whose text comes from Memo6. The
    // assistant fills Memo1 itself.
    switch (RzPageControl1->currentIndex()) {
    case 0:
        Memo1->setPlainText(DeviceOverviewText());
        break;
    case 1:
        Assistant->showReceivePlaceholder();
        break;
    case 2:
        Memo1->setPlainText(Memo6->toPlainText());
        break;
    default:
        break;
    }
}

QString TMainForm::DeviceOverviewText() {
    return window_texts::deviceOverview();
}

void TMainForm::TimerSecTimer() {
    setStatusText(3, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    // The watch runs only on the ISP page, with CheckBox1 ticked and the file named in Edit2
    // present.
    if (RzPageControl1->currentIndex() != 0 || !CheckBox1->isChecked() ||
        !QFileInfo::exists(Edit2->text()))
        return;
    const QString modified = FileModifiedTime(Edit2->text());
    // The times are compared as text with one-second resolution, so two saves within the same
    // second count as one change.
    if (modified == LastFileTimeText) return;
    LastFileTimeText = modified;
    // A change seen while a download runs is only recorded.
    if (BitBtn1->isEnabled()) {
        // Rather than calling BitBtn1Click here, the window is raised and repainted first; the
        // download starts on AutoIspTimer's tick.
        setTopmost(true);
        AutoIspTimer->setEnabled(true);
        repaint();
    }
}

void TMainForm::AutoIspTimerTimer() {
    // Disabled before the click, so each detected change starts one download.
    AutoIspTimer->setEnabled(false);
    BitBtn1Click();
}

QString TMainForm::FileModifiedTime(const QString& fileName) {
    // Local short date plus time; the text is only compared for change, never parsed.
    const QDateTime modified = QFileInfo(fileName).lastModified().toLocalTime();
    const QLocale locale;
    return locale.toString(modified.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(modified.time(), QStringLiteral("HH:mm:ss"));
}

void TMainForm::StatusBar1Click() {
    QDesktopServices::openUrl(QUrl(window_texts::mailLink()));
    // A click on the status line opens the mail link and then the maker's web page as well.
    Image4Click();
}

void TMainForm::Image4Click() {
    QDesktopServices::openUrl(QUrl(window_texts::kMakerWeb));
}

void TMainForm::RzMarqueeStatus1Click() {
    const QColor window = palette().color(QPalette::Base);
    // Toggles between the base and window-text colours; any other background becomes the base
    // colour.
    RzMarqueeStatus1->setBackground(
        RzMarqueeStatus1->background() == window ? palette().color(QPalette::WindowText) : window);
}

void TMainForm::setStatusText(int panel, const QString& text) {
    StatusBar1->setPanelText(panel, text);
}

QString TMainForm::statusText(int panel) const {
    return StatusBar1->panelText(panel);
}

void TMainForm::appendLine(const QString& line) {
    Memo1->appendPlainText(line);
    // Scrolls to the end so the new line is in view.
    Memo1->verticalScrollBar()->setValue(Memo1->verticalScrollBar()->maximum());
}

void TMainForm::finishSuccessfulDownload() {
    // Only with automatic download on does a success drop the topmost flag and minimise the window
    // until the next file change.
    if (!CheckBox1->isChecked()) return;
    setTopmost(false);
    showMinimized();
}

void TMainForm::setTopmost(bool on) {
    // Changing a window flag hides a visible widget, so it is shown again; returning early when
    // nothing changes avoids that flicker.
    if (isTopmost() == on) return;
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (wasVisible) show();
}

bool TMainForm::isTopmost() const {
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}
