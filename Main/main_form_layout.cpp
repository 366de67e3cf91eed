// Builds the main window's controls at their design places and sizes.

#include "artwork.h"
#include "device_table.h"
#include "form_controls.h"
#include "main_form.h"
#include "widgets/gap_caption.h"
#include "widgets/marquee_line.h"
#include "widgets/picture_box.h"
#include "widgets/status_line.h"
#include "window_texts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace form_controls;

namespace {

// Design client width in pixels: also the minimum width, and the base for the status line's width
// (544) and the maker's mark's x (546).
constexpr int kClientWidth = 572;
constexpr int kClientHeight = 365; // 580 x 399 outside, less frame and caption
// Fixed height of the pages panel, so any height added by resizing goes to the output area above
// it.
constexpr int kPagesHeight = 169;
// Height of both the status panel and the status line inside it.
constexpr int kStatusHeight = 26;

// A caption with its number box laid over the caption's gap.
QLabel* captionAroundEdit(QWidget* page, const char* name, const QString& text, QPoint at,
                          QLineEdit* edit, int editWidth) {
    // The caption's gap is 8 pixels wider than the edit it will hold; for example, a 28-pixel edit
    // gets a 36-pixel gap.
    auto* caption = new TGapCaption(text, editWidth + 8, page);
    caption->setObjectName(QString::fromLatin1(name));
    // The width comes from the caption's own size hint, so it covers both the text and the gap;
    // the height is the page's row height.
    caption->setGeometry(QRect(at, QSize(caption->sizeHint().width(), kRowHeight)));
    // The edit takes the gap's rectangle only after the caption has its place on the page.
    edit->setGeometry(caption->gapGeometry());
    // The edit was created before the caption, and later-created siblings stack on top, so without
    // this the caption would cover the edit.
    edit->raise();
    // The caption is returned so that a caller can keep it, as Label11 is kept to be enabled and
    // disabled with Edit4.
    return caption;
}

} // namespace

// The assistant's receive view must already exist, because it is the top of the column; the column
// stacks the output area, then the pages, then the status line.
void TMainForm::buildWindow() {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(window_texts::kWindowCaption);
    setFont(artwork::windowFont(16));
    // Opens at the design size and may grow (not shrink): the output area takes the room.
    setMinimumSize(kClientWidth, kClientHeight);
    // Both the minimum size and the starting size are the design size.
    resize(kClientWidth, kClientHeight);

    auto* column = new QVBoxLayout(this);
    // With zero margins and spacing, the three parts abut edge to edge.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The output area, the assistant's receive area, with the DB9 help panel in its place.
    column->addWidget(Assistant->receiveView(), 1);

    // Pages.
    auto* panel3 = new QFrame(this);
    panel3->setObjectName(QStringLiteral("Panel3"));
    panel3->setFixedHeight(kPagesHeight);
    auto* pagesLayout = new QVBoxLayout(panel3);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    RzPageControl1 = new QTabWidget(panel3);
    RzPageControl1->setObjectName(QStringLiteral("RzPageControl1"));
    RzPageControl1->setFont(artwork::windowFont(kControlPixels));
    RzPageControl1->addTab(buildIspPage(), QStringLiteral("程序下载(ISP)"));
    // Tab order matters: the assistant must stay at index 1, which the receive area's menu and
    // option handlers test for.
    RzPageControl1->addTab(Assistant, QStringLiteral("串口调试助手"));
    RzPageControl1->addTab(buildAboutPage(), QStringLiteral("关于"));
    pagesLayout->addWidget(RzPageControl1);
    column->addWidget(panel3);

    // Status line and the maker's mark at its right end. Placed by hand as the window
    // resizes (eventFilter), not by a layout: every new count in the status line would
    // otherwise ask the whole window to lay itself out again.
    Panel8 = new QFrame(this);
    Panel8->setObjectName(QStringLiteral("Panel8"));
    Panel8->setFixedHeight(kStatusHeight);
    // The status panels are 180, 50, 50 and 128 wide; the line stops 28 pixels short of the right
    // edge to leave room for the mark.
    StatusBar1 = place(new TStatusLine({180, 50, 50, 128}, Panel8), "StatusBar1",
                       QRect(0, 0, kClientWidth - 28, kStatusHeight));
    StatusBar1->setFont(artwork::windowFont(kControlPixels));
    // Panel 0 is left empty for status messages; panels 1 to 3 start as the sent count, the
    // received count and a clock.
    StatusBar1->setPanelText(1, QStringLiteral("S:0"));
    StatusBar1->setPanelText(2, QStringLiteral("R:0"));
    StatusBar1->setPanelText(3, QStringLiteral("12:00:00"));
    // A 22 by 22 mark at y 2 sits centred in the 26-pixel status panel.
    Image5 = place(new TPictureBox(Panel8), "Image5", QRect(kClientWidth - 26, 2, 22, 22));
    Image5->setPixmap(artwork::makerMark());
    Image5->setCursor(Qt::PointingHandCursor);
    Panel8->installEventFilter(this);
    column->addWidget(Panel8);
}

// Controls sit at fixed coordinates on three rows, r1, r2 and r3, which give the y of each row.
QWidget* TMainForm::buildIspPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet1"));
    constexpr int r1 = 4, r2 = 29, r3 = 56;

    label(page, "Label9", QStringLiteral("MCU 设备"), QRect(6, r1, 58, kRowHeight));
    MCUType = list(page, "MCUType", devices::deviceNames(), 8, QRect(64, r1, 150, kRowHeight));
    label(page, "Label3", QStringLiteral("文件名称"), QRect(222, r1, 54, kRowHeight));
    Edit2 = place(new QLineEdit(QStringLiteral("C:\\plc.bin"), page), "Edit2",
                  QRect(276, r1, 252, kRowHeight));
    // The path changes only through the "..." button's file dialog.
    Edit2->setReadOnly(true);
    BitBtn2 = button(page, "BitBtn2", QStringLiteral("..."), QRect(532, r1, 30, kRowHeight));
    BitBtn2->setToolTip(QStringLiteral("选择目标文件"));

    label(page, "Label12", QStringLiteral("串口号"), QRect(6, r2, 58, kRowHeight));
    // ComboBox6 and ComboBox7 are copied to ComboBox1 and ComboBox2 by their change handlers.
    ComboBox6 = list(page, "ComboBox6", portItems(), 0, QRect(64, r2, 72, kRowHeight));
    label(page, "Label13", QStringLiteral("波特率"), QRect(144, r2, 44, kRowHeight));
    ComboBox7 = list(page, "ComboBox7", baudItems(), 6, QRect(188, r2, 80, kRowHeight));
    // An empty rectangle is passed because captionAroundEdit places the edit inside the caption's
    // gap.
    Edit3 = numberEdit(page, "Edit3", QStringLiteral("5"), 2, QRect());
    Edit3->setToolTip(QStringLiteral("1 ~ 99"));
    captionAroundEdit(page, "Label5", QStringLiteral("超时值      sec"), QPoint(280, r2), Edit3,
                      28);
    Edit4 = numberEdit(page, "Edit4", QStringLiteral("680"), 3, QRect());
    Edit4->setToolTip(QStringLiteral("1 ~ 999"));
    // Label11 is kept so that the auto-reset box can enable and disable it together with Edit4.
    Label11 = captionAroundEdit(page, "Label11", QStringLiteral("复位时间     ms"), QPoint(410, r2),
                                Edit4, 36);

    BitBtn1 = button(page, "BitBtn1", QStringLiteral("下载"), QRect(6, r3, 96, 34));
    BitBtn1->setIcon(artwork::downloadGlyph());
    BitBtn1->setFont(artwork::windowFont(14, true));
    BitBtn1->setStyleSheet(QStringLiteral("color: rgb(220, 0, 0);"));
    // The button toggles its caption between 12T and 6T; MCUTypeChange enables it only for devices
    // with a clock mode.
    BitBtn7 = button(page, "BitBtn7", QStringLiteral("12T"), QRect(110, r3 + 6, 46, 24));
    BitBtn7->setToolTip(QStringLiteral(" 6T / 双倍速\n12T / 单倍速"));
    CheckBox1 = check(page, "CheckBox1", QStringLiteral("自动程序上载"), QRect(166, r3, 110, 17));
    CheckBox1->setToolTip(
        QStringLiteral("选用后：\n目标文件(*.bin或*.hex)更新时，自动进行上载操作。"));
    CheckBox2 = check(page, "CheckBox2", QStringLiteral("自动复位"), QRect(166, r3 + 18, 110, 17));
    CheckBox2->setToolTip(
        QStringLiteral("选用时：\n上载前 RTS=ON(10ms)DTR=ON(50ms)DTR=OFF (600ms)开始同步命令"));
    CheckBox2->setChecked(true);
    // CheckVerify and LabelIRC share one rectangle: MCUTypeChange shows only one of them for each
    // device.
    CheckVerify = check(page, "CheckVerify", QStringLiteral("写入后校验"), QRect(284, r3, 110, 17));
    CheckVerify->setToolTip(
        QStringLiteral("选用后：\n写入完成后读回芯片 Flash，与目标文件逐字节比较。"));
    LabelIRC = label(page, "LabelIRC", QStringLiteral("IRC 频率 (MHz)"), QRect(284, r3, 110, 17));
    EditIRC = place(new QLineEdit(QStringLiteral("11.0592"), page), "EditIRC",
                    QRect(284, r3 + 18, 72, 18));
    // Eight characters covers two integer digits, a point and five decimals, as in 11.0592.
    EditIRC->setMaxLength(8);
    EditIRC->setAlignment(Qt::AlignCenter);
    // Up to two digits with an optional fraction of up to five digits; an empty box passes, which
    // the tooltip reads as keeping the last tuned frequency.
    EditIRC->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("\\d{0,2}(\\.\\d{0,5})?")), EditIRC));
    EditIRC->setToolTip(QStringLiteral("STC15 / STC8：把内部 RC 振荡器调到此频率\n"
                                       "空白：沿用芯片上次调好的频率"));
    // Hidden until a device that trims its clock is chosen.
    LabelIRC->hide();
    EditIRC->hide();
    // In the free space right of the IRC box, under "写入后校验": nothing else on the page
    // moves.
    BtnLineControl =
        button(page, "BtnLineControl", QStringLiteral("复位…"), QRect(358, r3 + 18, 40, 17));
    BtnLineControl->setFlat(true);
    BtnLineControl->setToolTip(
        QStringLiteral("DTR/RTS 进入与退出序列、交换或反相、写入后启动程序、下载跟踪"));
    Label10 = place(new QLabel(page), "Label10", QRect(400, r3 + 6, 160, 24));
    Label10->setFont(artwork::windowFont(14));
    Label10->setStyleSheet(QStringLiteral("color: red;"));

    ProgressBar1 = place(new QProgressBar(page), "ProgressBar1", QRect(2, 92, 562, 20));
    // The bar is driven in percent.
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    RzMarqueeStatus1 = place(new TMarqueeLine(page), "RzMarqueeStatus1", QRect(2, 114, 562, 26));
    RzMarqueeStatus1->setFont(artwork::windowFont(19, true));
    QPalette green = RzMarqueeStatus1->palette();
    green.setColor(QPalette::WindowText, QColor(0, 221, 0));
    RzMarqueeStatus1->setPalette(green);
    // The marquee's background matches the window's base colour.
    RzMarqueeStatus1->setBackground(palette().color(QPalette::Base));
    RzMarqueeStatus1->setCursor(Qt::PointingHandCursor);

    auto* productionRecord = new QAction(QStringLiteral("生产记录…"), page);
    productionRecord->setObjectName(QStringLiteral("ActionProductionRecord"));
    page->addAction(productionRecord);
    // With this policy, a right click on the page shows the page's own actions, which here is only
    // the production record entry.
    page->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(productionRecord, &QAction::triggered, this, &TMainForm::ProductionRecordClick);
    return page;
}

QWidget* TMainForm::buildAboutPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("TabSheet3"));
    auto* fill = new QVBoxLayout(page);
    fill->setContentsMargins(0, 0, 0, 0);
    Memo6 = new QPlainTextEdit(page);
    Memo6->setObjectName(QStringLiteral("Memo6"));
    Memo6->setReadOnly(true);
    Memo6->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette face = Memo6->palette();
    // The read-only text takes the button face colour, so it reads as a panel rather than an
    // input.
    face.setColor(QPalette::Base, palette().color(QPalette::Button));
    Memo6->setPalette(face);
    Memo6->setPlainText(window_texts::aboutText());
    fill->addWidget(Memo6);
    return page;
}
