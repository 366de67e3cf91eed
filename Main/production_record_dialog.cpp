/*
 * Shows the newest rows of the production record in a table that can be filtered by result and by
 * text, and exports the rows it shows. reload() hands the database read to a short-lived thread
 * and re-enables the dialog through showRows() once that thread finishes. showRows() keeps the
 * rows in read_, or keeps the reason for the failure in problem_. applyFilter() builds shown_ and
 * the table again from read_ each time the result choice or the filter text changes. exportTo()
 * writes exactly shown_, in the table's order.
 */
#include "production_record_dialog.h"

#include "dialogs.h"
#include "record_view.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace {

// The result filter: its text in the list, and the value of `result` it keeps.
struct ResultChoice {
    const char* text;
    const char* result;
};
// The second text of each entry becomes the item data of ComboResult; applyFilter() passes it to
// record::filterRows unchanged.
const ResultChoice kResultChoices[] = {
    {"全部", ""},
    {"成功 (ok)", record::kOk},
    {"失败 (failed)", record::kFailed},
    {"校验失败 (verify_failed)", record::kVerifyFailed},
    {"已取消 (cancelled)", record::kCancelled},
    {"未完成 (started)", record::kStarted},
};

// rows stays unset whenever the read fails at any step; why then holds the reason.
struct ReadOutcome {
    std::optional<QList<record::DownloadRow>> rows;
    QString why;
};

// Runs on the reader thread. The store lives only inside this call, so nothing opened here is
// shared with the dialog. A blank address is refused before parsing, and a failed parse or open
// returns at once with why filled in.
ReadOutcome readNewest(const QString& text) {
    ReadOutcome outcome;
    if (text.trimmed().isEmpty()) {
        outcome.why = QStringLiteral("设置文件中没有生产记录的位置 (ProductionRecord)");
        return outcome;
    }
    const auto address = record::parseRecordAddress(text, &outcome.why);
    if (!address) return outcome;
    record::ProductionRecord store(*address);
    if (store.open(&outcome.why))
        outcome.rows = store.newest(TProductionRecordDialog::kNewestRows, &outcome.why);
    return outcome;
}

} // namespace

TProductionRecordDialog::TProductionRecordDialog(const QString& address, QWidget* parent)
    : QDialog(parent), address_(address) {
    setWindowTitle(QStringLiteral("生产记录"));
    resize(900, 480);
    ComboResult = new QComboBox(this);
    ComboResult->setObjectName(QStringLiteral("ComboResult"));
    // The result text is stored as item data so that applyFilter() reads it back with
    // currentData() and not the visible label.
    for (const ResultChoice& choice : kResultChoices)
        ComboResult->addItem(QString::fromUtf8(choice.text), QString::fromLatin1(choice.result));
    EditFilter = new QLineEdit(this);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setPlaceholderText(QStringLiteral("筛选：端口、型号、序列号、信息……"));
    BtnRefresh = new QPushButton(QStringLiteral("刷新"), this);
    BtnExport = new QPushButton(QStringLiteral("导出 CSV…"), this);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    Table = new QTableWidget(this);
    Table->setObjectName(QStringLiteral("Table"));
    // The column count comes from the same list as the headers, so each value that rowValues()
    // returns lands in its own column.
    Table->setColumnCount(int(record::downloadColumns().size()));
    Table->setHorizontalHeaderLabels(record::downloadColumns());
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table->verticalHeader()->setVisible(false);
    LabelState = new QLabel(this);
    LabelState->setObjectName(QStringLiteral("LabelState"));
    LabelState->setWordWrap(true);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("结果"), this));
    filters->addWidget(ComboResult);
    filters->addWidget(EditFilter, 1);
    filters->addWidget(BtnRefresh);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(LabelState, 1);
    buttons->addWidget(BtnExport);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(Table, 1);
    layout->addLayout(buttons);

    // Changing a filter works only on the rows already read; it never starts a new read.
    connect(ComboResult, &QComboBox::currentIndexChanged, this, [this] { applyFilter(); });
    connect(EditFilter, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    connect(BtnRefresh, &QPushButton::clicked, this, &TProductionRecordDialog::reload);
    connect(BtnExport, &QPushButton::clicked, this, &TProductionRecordDialog::exportClicked);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // The first read starts here, and the table stays empty until showRows() runs.
    reload();
}

void TProductionRecordDialog::reload() {
    // Refresh stays disabled until showRows() runs, so the button cannot start a second reader
    // while one is still running.
    BtnRefresh->setEnabled(false);
    LabelState->setText(QStringLiteral("正在读取生产记录……"));
    // The thread owns its own connection; the outcome comes back through `finished`, which
    // reaches the dialog only while it exists.
    auto outcome = std::make_shared<ReadOutcome>();
    // The outcome is shared between the thread's lambda and the finished lambda, so it outlives
    // whichever of them ends first. The address is copied so the thread never touches a member of
    // the dialog.
    QThread* reader = QThread::create([outcome, text = address_] { *outcome = readNewest(text); });
    connect(reader, &QThread::finished, this,
            [this, outcome] { showRows(outcome->rows, outcome->why); });
    // The thread has no parent and deletes itself once it has finished, whether or not the dialog
    // still exists.
    connect(reader, &QThread::finished, reader, &QObject::deleteLater);
    reader->start();
}

void TProductionRecordDialog::showRows(const std::optional<QList<record::DownloadRow>>& rows,
                                       const QString& why) {
    BtnRefresh->setEnabled(true);
    // An empty problem_ means the read succeeded; applyFilter() uses it to choose between the
    // count text and the error text.
    problem_ = rows ? QString() : why;
    // When the read fails, the old rows are dropped and the table empties.
    read_ = rows.value_or(QList<record::DownloadRow>{});
    applyFilter();
    emit loaded();
}

void TProductionRecordDialog::applyFilter() {
    // shown_ is recomputed from read_ every time, and setRowCount() discards any rows left over
    // from a longer earlier result.
    shown_ = record::filterRows(read_, ComboResult->currentData().toString(), EditFilter->text());
    Table->setRowCount(int(shown_.size()));
    for (int r = 0; r < shown_.size(); ++r) {
        const QStringList values = record::rowValues(shown_.at(r));
        for (int c = 0; c < values.size(); ++c)
            Table->setItem(r, c, new QTableWidgetItem(values.at(c)));
    }
    Table->resizeColumnsToContents();
    BtnExport->setEnabled(!shown_.isEmpty());
    // For example, if 200 rows were read and 15 of them match, the label reports 200 and 15.
    LabelState->setText(
        problem_.isEmpty()
            ? QStringLiteral("最新 %1 条中显示 %2 条").arg(read_.size()).arg(shown_.size())
            : QStringLiteral("无法读取生产记录：%1").arg(problem_));
}

bool TProductionRecordDialog::exportTo(const QString& path, QString* why) const {
    // QSaveFile only replaces the file at path on commit(), so a failed open or write leaves any
    // earlier file untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(record::rowsCsv(shown_)) < 0 ||
        !file.commit()) {
        if (why) *why = file.errorString();
        return false;
    }
    return true;
}

void TProductionRecordDialog::exportClicked() {
    const QString path = platform::dialogs().saveFileName(
        this, QStringLiteral("导出生产记录"), QDir::homePath() + QStringLiteral("/production.csv"),
        QStringLiteral("CSV 文件 (*.csv)"));
    // An empty path means the save dialog was cancelled.
    if (path.isEmpty()) return;
    QString why;
    if (!exportTo(path, &why))
        platform::dialogs().showMessage(
            this, platform::MessageRequest{QStringLiteral("导出失败：%1").arg(why),
                                           QStringLiteral("生产记录"),
                                           platform::MessageIcon::Warning, true});
}
