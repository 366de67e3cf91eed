#pragma once
// "生产记录": the newest rows of the production record, filtered by result and by text, and
// the shown rows exported to CSV. The rows are read on a thread of their own, so a slow or
// absent database server never holds the window.

#include "production_record.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TProductionRecordDialog final : public QDialog {
    Q_OBJECT
public:
    // How many of the newest rows are read.
    static constexpr int kNewestRows = 200;

    // `address`: the record as the settings file names it (ProductionRecord).
    explicit TProductionRecordDialog(const QString& address, QWidget* parent = nullptr);

    // Reads the rows again.
    void reload();
    // The rows the table shows, in its order.
    const QList<record::DownloadRow>& shownRows() const { return shown_; }
    // Writes the shown rows to `path`; false with the reason.
    bool exportTo(const QString& path, QString* why) const;

    QComboBox* ComboResult = nullptr;
    QLineEdit* EditFilter = nullptr;
    QTableWidget* Table = nullptr;
    QLabel* LabelState = nullptr;
    QPushButton* BtnRefresh = nullptr;
    QPushButton* BtnExport = nullptr;

signals:
    // The rows were read (or could not be: LabelState says why).
    void loaded();

private:
    void showRows(const std::optional<QList<record::DownloadRow>>& rows, const QString& why);
    void applyFilter();
    void exportClicked();

    QString address_;
    QList<record::DownloadRow> read_;
    QList<record::DownloadRow> shown_;
    QString problem_;
};
