/*
 * Dialog for the DTR/RTS line control: an entry and an exit sequence typed as text, plus four
 * switches. The constructor fills the controls from the given settings, and settings() reads them
 * back with the sequences trimmed. accept() runs problem() on both sequences and keeps the dialog
 * open with the message in red until both parse, so a caller reading settings() after an accepted
 * exec gets sequences that parse, are empty, or are "none" for exit.
 */
#include "line_control_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The problem of one sequence text; "none" is taken where `noneAllowed`.
QString sequenceProblem(const QString& what, const QString& text, bool noneAllowed) {
    // Empty text is valid for both sequences; the placeholders say it means the family default.
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    // "none" is accepted in any letter case, and only for the exit sequence; settings() keeps it
    // as typed.
    if (noneAllowed && t.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0) return {};
    const core::LineSequenceParse parse = core::parseLineSequence(t);
    // The message is the field's label followed by the parse error's Chinese text.
    return parse.ok() ? QString() : what + parse.error->chinese();
}

} // namespace

TLineControlDialog::TLineControlDialog(const LineControlSettings& settings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("LineControlDialog"));
    setWindowTitle(QStringLiteral("复位与启动设置"));
    auto* column = new QVBoxLayout(this);
    auto* help = new QLabel(
        QStringLiteral("序列以逗号分隔：dtr / rts 置高（有效），-dtr / -rts 置低，数字为等待"
                       "毫秒数（最多 10000）。\n例：-dtr,rts,100,dtr,100,-dtr"),
        this);
    help->setWordWrap(true);
    column->addWidget(help);

    auto* form = new QFormLayout;
    EditEntry = new QLineEdit(settings.entrySequence, this);
    EditEntry->setObjectName(QStringLiteral("EditEntry"));
    EditEntry->setPlaceholderText(QStringLiteral("空：系列默认的复位脉冲"));
    form->addRow(QStringLiteral("进入序列（自动复位时）"), EditEntry);
    EditExit = new QLineEdit(settings.exitSequence, this);
    EditExit->setObjectName(QStringLiteral("EditExit"));
    EditExit->setPlaceholderText(QStringLiteral("空：系列默认；none：不执行"));
    form->addRow(QStringLiteral("退出序列（下载成功后）"), EditExit);
    // Wide enough for the hints and a sequence of a dozen steps.
    for (QLineEdit* edit : {EditEntry, EditExit})
        edit->setMinimumWidth(
            std::max(edit->fontMetrics().horizontalAdvance(edit->placeholderText()),
                     edit->fontMetrics().horizontalAdvance(
                         QStringLiteral("-dtr,rts,100,dtr,100,-dtr,50"))) +
            // the frame and the text margins of the edit, with room to spare
            40);
    column->addLayout(form);

    // Each box is appended below the form as it is made, so the order of the calls sets the
    // top-to-bottom order.
    const auto check = [this, column](const char* name, const QString& text, bool on) {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(QString::fromLatin1(name));
        box->setChecked(on);
        column->addWidget(box);
        return box;
    };
    CheckSwap = check("CheckSwap", QStringLiteral("交换 DTR 与 RTS"), settings.swapLines);
    CheckInvert = check("CheckInvert", QStringLiteral("DTR、RTS 电平取反（适配器反相）"),
                        settings.invertLines);
    CheckGo = check("CheckGo", QStringLiteral("写入后用 Go 命令启动程序（STM32、LPC2000）"),
                    settings.goAfterWrite);
    CheckTrace = check("CheckTrace", QStringLiteral("记录下载跟踪文件（失败时在输出区给出文件名）"),
                       settings.traceDownloads);

    // Empty at first; accept() fills it when a sequence does not parse.
    LabelProblem = new QLabel(this);
    LabelProblem->setObjectName(QStringLiteral("LabelProblem"));
    LabelProblem->setStyleSheet(QStringLiteral("color: red;"));
    LabelProblem->setWordWrap(true);
    column->addWidget(LabelProblem);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    // accepted goes to this class's accept so OK passes the check; Cancel goes straight to
    // QDialog::reject.
    connect(buttons, &QDialogButtonBox::accepted, this, &TLineControlDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

LineControlSettings TLineControlDialog::settings() const {
    LineControlSettings s;
    s.entrySequence = EditEntry->text().trimmed();
    s.exitSequence = EditExit->text().trimmed();
    s.swapLines = CheckSwap->isChecked();
    s.invertLines = CheckInvert->isChecked();
    s.goAfterWrite = CheckGo->isChecked();
    s.traceDownloads = CheckTrace->isChecked();
    return s;
}

QString TLineControlDialog::problem() const {
    // The entry sequence is checked first, and the exit sequence only when entry has no problem,
    // so one message shows at a time.
    QString why = sequenceProblem(QStringLiteral("进入序列："), EditEntry->text(), false);
    if (why.isEmpty()) why = sequenceProblem(QStringLiteral("退出序列："), EditExit->text(), true);
    return why;
}

void TLineControlDialog::accept() {
    const QString why = problem();
    // Setting the label every time also clears an older message once both sequences parse.
    LabelProblem->setText(why);
    if (!why.isEmpty()) return; // stays open, the problem shown
    QDialog::accept();
}
