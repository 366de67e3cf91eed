#pragma once
// What the record's dialog shows of the rows it read: those of one result and holding a text,
// and the shown rows as CSV, one column per column of `downloads`, under their names.

#include "production_record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace record {

// The column names of `downloads`, in the table's order.
const QStringList& downloadColumns();
// Row `row`'s value of each column, as text, in that order.
QStringList rowValues(const DownloadRow& row);

// The rows of `result` (empty: any) in which some column holds `text` (empty: any), ignoring
// case; order kept.
QList<DownloadRow> filterRows(const QList<DownloadRow>& rows, const QString& result,
                              const QString& text);

// RFC 4180 CSV in UTF-8: a header of the column names, then one line per row, CRLF endings.
QByteArray rowsCsv(const QList<DownloadRow>& rows);

} // namespace record
