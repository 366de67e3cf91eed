// "生产记录": the newest rows of the record, their filters and their export, read without
// holding the window.

#include "event_wait.h"
#include "main_form.h"
#include "production_record_dialog.h"
#include "record_view.h"
#include "settings_store.h"
#include "test_support.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using testing_support::waitUntil;

// A record file with `count` rows, the even ones failed.
QString recordWithRows(const QTemporaryDir& folder, int count) {
    // The record is a SQLite file inside the temporary folder, so the folder must outlive every
    // dialog that reads the returned path.
    const QString path = folder.filePath(QStringLiteral("prod.sqlite"));
    // Each row is written as a begin followed by a finish, the same two steps a download takes, so
    // the row gets an id first and its result afterwards.
    record::ProductionRecord store(*record::parseRecordAddress(path, nullptr));
    EXPECT_TRUE(store.open(nullptr));
    for (int i = 1; i <= count; ++i) {
        record::StartedDownload started;
        started.startedAt = QDateTime::currentDateTimeUtc();
        // Ports cycle with i % 3: i = 1, 2, 3 give ttyUSB1, ttyUSB2, ttyUSB0, so one row in three
        // is on /dev/ttyUSB1.
        started.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 3);
        const auto id = store.begin(started, nullptr);
        record::FinishedDownload finished;
        finished.finishedAt = QDateTime::currentDateTimeUtc();
        // Odd i is marked ok with no message; even i is failed and carries the chip's no-answer
        // message.
        finished.result = QString::fromLatin1(i % 2 ? record::kOk : record::kFailed);
        finished.message = i % 2 ? QString() : QStringLiteral("芯片没有任何应答");
        // The id is checked before it is dereferenced, so a failed begin fails the test instead of
        // calling finish.
        EXPECT_TRUE(id && store.finish(*id, finished, nullptr));
    }
    return path;
}

// Waits up to 20000 ms for the dialog's loaded signal and returns false if it never comes, so
// callers can ASSERT on it.
bool waitLoaded(TProductionRecordDialog& dialog) {
    bool loaded = false;
    QObject::connect(&dialog, &TProductionRecordDialog::loaded, [&] { loaded = true; });
    return waitUntil([&] { return loaded; }, 20000);
}

TEST(ProductionRecordDialog, ShowsTheNewestRowsFiltersThemAndExportsWhatItShows) {
    QTemporaryDir folder;
    // More rows than the dialog reads: it shows the newest 200.
    TProductionRecordDialog dialog(recordWithRows(folder, 205));
    ASSERT_TRUE(waitLoaded(dialog));
    // Of 205 rows only kNewestRows are read, newest first: row 0 is id 205, so the table holds ids
    // 205 down to 6.
    EXPECT_EQ(dialog.Table->rowCount(), TProductionRecordDialog::kNewestRows);
    EXPECT_EQ(dialog.Table->item(0, 0)->text(), QStringLiteral("205"));
    // Column 13 is the result column that the result filter below works on.
    EXPECT_EQ(dialog.Table->horizontalHeaderItem(13)->text(), QStringLiteral("result"));

    dialog.ComboResult->setCurrentIndex(dialog.ComboResult->findData(QStringLiteral("failed")));
    // Among ids 6 to 205 the failed ones are the even ids 6 to 204: (204 − 6) / 2 + 1 = 100 rows.
    EXPECT_EQ(dialog.Table->rowCount(), 100);
    dialog.EditFilter->setText(QStringLiteral("ttyUSB1"));
    // Each row still shown must pass both filters at once, the result choice and the text filter.
    for (const record::DownloadRow& row : dialog.shownRows()) {
        EXPECT_EQ(row.result, QStringLiteral("failed"));
        EXPECT_EQ(row.port, QStringLiteral("/dev/ttyUSB1"));
    }
    // Even ids on ttyUSB1 are those with i % 6 == 4; from 10 to 202 that is (202 − 10) / 6 + 1 =
    // 33.
    EXPECT_EQ(dialog.Table->rowCount(), 33);
    EXPECT_TRUE(dialog.LabelState->text().contains(QStringLiteral("显示 33 条")));

    // With SCREENSHOT_DIR set, the dialog is saved there to be looked at.
    if (const QString out = qEnvironmentVariable("SCREENSHOT_DIR"); !out.isEmpty()) {
        dialog.show();
        // Processing events lets the shown dialog lay out and paint before it is grabbed.
        QCoreApplication::processEvents();
        dialog.grab().save(out + QStringLiteral("/production-record.png"));
    }
    const QString exported = folder.filePath(QStringLiteral("shown.csv"));
    QString why;
    ASSERT_TRUE(dialog.exportTo(exported, &why)) << why.toStdString();
    QFile file(exported);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray csv = file.readAll();
    // The file must hold exactly the CSV of the filtered rows, so the export follows the filters
    // rather than the whole record.
    EXPECT_EQ(csv, record::rowsCsv(dialog.shownRows()));
    // 34 line ends is one more than the 33 rows shown.
    EXPECT_EQ(csv.count('\n'), 34);
}

TEST(ProductionRecordDialog, AnUnreachableRecordIsSaidWhileTheWindowKeepsAnswering) {
    // 192.0.2.1 (TEST-NET-1) never answers: the connect waits for its time-out.
    TProductionRecordDialog dialog(
        QStringLiteral("postgresql://line:pw@192.0.2.1/prod?connect_timeout=2"));
    // The 10 ms ticker restarts longestGap on each tick, so worst is the longest stretch the event
    // loop went without turning; a blocking connect would leave a gap near the 2 s time-out.
    QElapsedTimer longestGap;
    qint64 worst = 0;
    QTimer tick;
    longestGap.start();
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { worst = std::max(worst, longestGap.restart()); });
    tick.start(10);
    ASSERT_TRUE(waitLoaded(dialog));
    EXPECT_TRUE(dialog.LabelState->text().startsWith(QStringLiteral("无法读取生产记录：")))
        << dialog.LabelState->text().toStdString();
    // The message may name the address but not its password part.
    EXPECT_FALSE(dialog.LabelState->text().contains(QStringLiteral(":pw@")));
    EXPECT_EQ(dialog.Table->rowCount(), 0);
    // The event loop turned all the while (a blocked window would show a gap of seconds).
    EXPECT_LT(worst, 1000);

    // An empty address still ends in loaded, with a message naming the ProductionRecord setting.
    TProductionRecordDialog unset{QString()};
    ASSERT_TRUE(waitLoaded(unset));
    EXPECT_TRUE(unset.LabelState->text().contains(QStringLiteral("ProductionRecord")));
}

TEST(ProductionRecordDialog, OpensFromTheIspPagesContextMenuOnTheSettingsRecord) {
    testing_support::PrivateConfigHome home;
    QTemporaryDir folder;
    const QString path = recordWithRows(folder, 3);
    ASSERT_TRUE(platform::SettingsStore::createKey());
    // The record path goes under the ProductionRecord key, which the window hands to the dialog
    // when the action fires.
    QSettings(platform::SettingsStore::filePath(), QSettings::IniFormat)
        .setValue(QStringLiteral("ProductionRecord"), path);
    TMainForm form;
    auto* page = form.findChild<QWidget*>(QStringLiteral("TabSheet1"));
    ASSERT_TRUE(page);
    auto* action = page->findChild<QAction*>(QStringLiteral("ActionProductionRecord"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->text(), QStringLiteral("生产记录…"));
    EXPECT_EQ(page->contextMenuPolicy(), Qt::ActionsContextMenu);
    action->trigger();
    // The dialog is looked up as a child of the form, so triggering the action must open it
    // parented to the window.
    auto* dialog = form.findChild<TProductionRecordDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("生产记录"));
    // The rows come in asynchronously, so the test waits for all 3 rather than checking right
    // after the trigger.
    ASSERT_TRUE(waitUntil([&] { return dialog->Table->rowCount() == 3; }, 20000));
    dialog->close();
}

} // namespace
