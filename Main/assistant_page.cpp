// Builds the assistant's tab and its receive area at their design places, and connects
// their handlers.

#include "assistant_page.h"

#include "artwork.h"
#include "form_controls.h"
#include "form_timer.h"
#include "plot_csv.h"
#include "port_watcher.h"
#include "receive_recorder.h"
#include "virtual_keys.h"
#include "widgets/picture_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>

using namespace form_controls;

namespace {

// The receive area's design size: Memo1 and Panel1 are both placed in this rectangle, and the
// height is also the receive view's minimum, so the plot below cannot squeeze the area under it.
constexpr int kReceiveWidth = 572;
constexpr int kReceiveHeight = 170;
// Delay of the single-shot timer that runs tryReconnect after the adapter of the open port went
// away.
constexpr int kReconnectRetryMs = 1000;

} // namespace

// The build order matters: buildReceiveView makes the splitter and, through buildPlot, the plot
// and its actions. connectHandlers comes last, so every control, action and timer it wires already
// exists, including TimeStampsAction, which the plot handlers use.
AssistantPage::AssistantPage(TNoxCommDriver* driver, AssistantHost& host, QWidget* parent)
    : QWidget(parent), ComDriver(driver), host_(host) {
    setObjectName(QStringLiteral("TabSheet2"));
    // Wall-clock milliseconds by default; setReceiveClock replaces this so tests get fixed arrival
    // times.
    receiveClock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // The 1000 matches the "1000" that Edit1 shows at first.
    Timer1 = new platform::FormTimer(this, 1000, false);
    buildReceiveView();
    buildControls();
    buildSessionOptions();
    buildSendOptions();
    connectHandlers();
}

AssistantPage::~AssistantPage() = default;

void AssistantPage::buildReceiveView() {
    // The page holds it until the window places it above the tabs.
    receiveView_ = new QWidget(this);
    receiveView_->setMinimumHeight(kReceiveHeight);
    // The splitter fills the whole receive view with no margins, so the window decides the room it
    // gets.
    auto* stack = new QGridLayout(receiveView_);
    stack->setContentsMargins(0, 0, 0, 0);
    // The receive area over the plot, which is hidden until "波形显示" shows it.
    receiveSplitter_ = new QSplitter(Qt::Vertical, receiveView_);
    receiveSplitter_->setObjectName(QStringLiteral("PlotSplitter"));
    // Dragging the handle cannot shrink the receive area or the plot to nothing.
    receiveSplitter_->setChildrenCollapsible(false);
    stack->addWidget(receiveSplitter_, 0, 0);
    // Memo1 and Panel1 share grid cell (0, 0) of this widget, so hiding one and showing the other
    // swaps the help picture into the receive area's place without moving anything else.
    receiveStack_ = new QWidget(receiveSplitter_);
    auto* areas = new QGridLayout(receiveStack_);
    areas->setContentsMargins(0, 0, 0, 0);
    Memo1 = place(new QPlainTextEdit(receiveStack_), "Memo1",
                  QRect(0, 0, kReceiveWidth, kReceiveHeight));
    Memo1->setReadOnly(true);
    // What it shows is never edited, so nothing is kept to undo: a long session would
    // otherwise keep every received piece twice.
    Memo1->setUndoRedoEnabled(false);
    Memo1->setFont(artwork::windowFont(14));
    // Keeping the bar always shown means the wrapping width does not change when the text first
    // outgrows the box.
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    areas->addWidget(Memo1, 0, 0);
    Panel1 = place(new QFrame(receiveStack_), "Panel1", QRect(0, 0, kReceiveWidth, kReceiveHeight));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Image3 = place(new TPictureBox(Panel1), "Image3", QRect(6, 1, 560, 168));
    Image3->setPixmap(artwork::db9SignalChart());
    Image3->setCursor(Qt::PointingHandCursor);
    // Memo1 is what shows at first; the help picture only takes its place when asked for.
    Panel1->hide();
    areas->addWidget(Panel1, 0, 0);
    receiveSplitter_->addWidget(receiveStack_);
    // Must run after receiveStack_ is added: the plot becomes the splitter's second child, index
    // 1, which the stretch factors in buildPlot rely on.
    buildPlot();
}

// Each ListRow is one label and list pair. The label goes at x 4 and the list at x 46, and y
// starts at 2 and steps by kRowHeight + 1 for each row. The index column is the list's first
// selection, for example 6 for ComboBox2.
void AssistantPage::buildControls() {
    // Port panel: five lists, the open button, DTR/RTS and help.
    struct ListRow {
        const char* label;
        const char* labelText;
        const char* name;
        const QStringList& items;
        int index;
        QComboBox** target;
    };
    const ListRow rows[] = {
        {"Label1", "串口号", "ComboBox1", portItems(), 0, &ComboBox1},
        {"Label2", "波特率", "ComboBox2", baudItems(), 6, &ComboBox2},
        {"Label4", "数据位", "ComboBox3", dataBitItems(), 3, &ComboBox3},
        {"Label6", "停止位", "ComboBox4", stopBitItems(), 0, &ComboBox4},
        {"Label7", "奇偶位", "ComboBox5", parityItems(), 0, &ComboBox5},
    };
    int y = 2;
    for (const ListRow& row : rows) {
        label(this, row.label, QString::fromUtf8(row.labelText), QRect(4, y, 42, kRowHeight));
        *row.target = list(this, row.name, row.items, row.index, QRect(46, y, 80, kRowHeight));
        y += kRowHeight + 1;
    }
    // Only ComboBox1 names ports here; alsoDescribePortsIn adds the window's other port lists so
    // their descriptions are kept up to date too.
    portLists_ = {ComboBox1};
    BitBtn3 = button(this, "BitBtn3", QStringLiteral("打开串口"), QRect(4, 113, 122, 25));
    BitBtn3->setLayoutDirection(Qt::RightToLeft); // lamp to the right of the text
    BitBtn3->setIconSize(QSize(20, 20));
    // No port is open yet, so the button starts with the closed lamp.
    setPortLamp(false);
    CheckBox3 = check(this, "CheckBox3", QStringLiteral("DTR"), QRect(132, 2, 52, 18));
    CheckBox4 = check(this, "CheckBox4", QStringLiteral("RTS"), QRect(132, 22, 52, 18));
    BitBtn10 = button(this, "BitBtn10", QStringLiteral("帮助"), QRect(132, 44, 52, 22));
    BitBtn10->setToolTip(QStringLiteral("DB9串口信号线定义"));

    // Receive display controls.
    CheckHexRXD = check(this, "CheckHexRXD", QStringLiteral("HEX显示"), QRect(132, 66, 76, 18));
    BitBtn5 = button(this, "BitBtn5", QStringLiteral("清空接收区"), QRect(132, 87, 82, 24));
    BitBtn9 = button(this, "BitBtn9", QStringLiteral("保存接收区"), QRect(132, 114, 82, 24));

    // Transmit path: the send area and its options.
    Memo2 = place(new QPlainTextEdit(this), "Memo2", QRect(220, 2, 344, 64));
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo2->setPlainText(QStringLiteral("发送区\n"));
    BitBtn4 = button(this, "BitBtn4", QStringLiteral("发送(&S)"), QRect(220, 69, 70, 23));
    BitBtn4->setFont(artwork::windowFont(kControlPixels, true));
    CheckHexTXD = check(this, "CheckHexTXD", QStringLiteral("HEX发送"), QRect(296, 71, 74, 18));
    CheckBox7 = check(this, "CheckBox7", QStringLiteral("发送新行"), QRect(372, 71, 80, 18));
    CheckBox6 = check(this, "CheckBox6", QStringLiteral("按键即发"), QRect(456, 71, 80, 18));
    CheckBox6->setToolTip(QStringLiteral("选用后：\n于发送区窗口按键即发送该键值"));
    CheckBox8 =
        check(this, "CheckBox8", QStringLiteral("发送后清空发送区"), QRect(220, 95, 130, 18));
    CheckBox5 = check(this, "CheckBox5", QStringLiteral("定时发送"), QRect(356, 95, 80, 18));
    Edit1 = numberEdit(this, "Edit1", QStringLiteral("1000"), 4, QRect(436, 93, 44, kRowHeight));
    Edit1->setToolTip(QStringLiteral("1 ~ 9999"));
    Label8 = label(this, "Label8", QStringLiteral("ms/次"), QRect(484, 93, 50, kRowHeight));
    BitBtn6 = button(this, "BitBtn6", QStringLiteral("读入文件"), QRect(296, 116, 84, 22));
    BitBtn8 = button(this, "BitBtn8", QStringLiteral("清空发送区"), QRect(386, 116, 90, 22));
}

void AssistantPage::connectHandlers() {
    // Lists react to the user's choice only: a change made by the program (settings, forced
    // line settings of a download) runs no handler.
    connect(BitBtn3, &QPushButton::clicked, this, &AssistantPage::BitBtn3Click);
    // All five lists share one handler, so a change of any line setting takes the same path.
    for (QComboBox* list : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5})
        connect(list, &QComboBox::activated, this, &AssistantPage::ComboBox1Change);
    // Check boxes and edits react to any change, as a restored setting must.
    connect(CheckBox3, &QCheckBox::toggled, this, &AssistantPage::CheckBox3Click);
    connect(CheckBox4, &QCheckBox::toggled, this, &AssistantPage::CheckBox4Click);
    connect(BitBtn10, &QPushButton::clicked, this, &AssistantPage::BitBtn10Click);
    connect(Image3, &TPictureBox::clicked, this, &AssistantPage::Image3Click);

    connect(BitBtn4, &QPushButton::clicked, this, &AssistantPage::BitBtn4Click);
    connect(CheckHexTXD, &QCheckBox::toggled, this, &AssistantPage::CheckHexTXDClick);
    connect(CheckBox5, &QCheckBox::toggled, this, &AssistantPage::CheckBox5Click);
    connect(Timer1, &platform::FormTimer::timeout, this, &AssistantPage::Timer1Timer);
    // Edit1Change takes the edit that changed, so the lambda passes Edit1 itself.
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(Edit1); });
    connect(BitBtn6, &QPushButton::clicked, this, &AssistantPage::BitBtn6Click);
    connect(BitBtn8, &QPushButton::clicked, this, &AssistantPage::BitBtn8Click);
    // Both filters go through eventFilter below: keys in Memo2 become virtual-key codes for
    // Memo2KeyDown, and keys in Edit1 are screened by acceptsKey.
    Memo2->installEventFilter(this);
    Edit1->installEventFilter(this);

    connect(CheckHexRXD, &QCheckBox::toggled, this, &AssistantPage::CheckHexRXDClick);
    connect(BitBtn5, &QPushButton::clicked, this, &AssistantPage::BitBtn5Click);
    connect(BitBtn9, &QPushButton::clicked, this, &AssistantPage::BitBtn9Click);
    // Adapters plugged in or out: the lists' meanings change; an open port stays open unless
    // its own adapter went away.
    portWatcher_ = new platform::PortWatcher(this);
    connect(portWatcher_, &platform::PortWatcher::portsChanged, this, &AssistantPage::portsChanged);
    // One attempt per timeout; being single-shot, it fires again only when started again.
    reconnectRetry_ = new QTimer(this);
    reconnectRetry_->setSingleShot(true);
    reconnectRetry_->setInterval(kReconnectRetryMs);
    connect(reconnectRetry_, &QTimer::timeout, this, &AssistantPage::tryReconnect);

    connectPlotHandlers();
    connectSendHandlers();

    // Single-shot and 40 ms long, so every block received within one interval is drawn by one
    // renderReceivedLog(false) call, which appends to the rendering rather than rebuilding it.
    receiveRefresh_ = new QTimer(this);
    receiveRefresh_->setSingleShot(true);
    receiveRefresh_->setInterval(kReceiveRefreshMs);
    connect(receiveRefresh_, &QTimer::timeout, this, [this] { renderReceivedLog(false); });
    connectSessionHandlers();
}

// Show of the window with the send list panel wanted: the panel is shown from a zero-delay timer,
// so it is placed only after the window's own showing has finished.
bool AssistantPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show && watched == window() && sendOptions_.listPanel)
        QTimer::singleShot(0, this, [this] { setSendListPanelShown(sendOptions_.listPanel); });
    if (event->type() == QEvent::KeyPress && watched == Edit1) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // A one-character key that acceptsKey refuses is consumed here and never reaches Edit1;
        // keys with no text or longer text pass on.
        if (text.size() == 1 && !acceptsKey(text.at(0))) return true;
    }
    if (event->type() == QEvent::KeyPress && watched == Memo2) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int code = virtual_keys::fromQtKey(key->key(), key->modifiers());
        // A negative code means the key has no virtual-key equivalent and is not forwarded. The
        // event is not consumed either way, so the key is still typed into Memo2.
        if (code >= 0) Memo2KeyDown(code);
    }
    return QWidget::eventFilter(watched, event);
}
