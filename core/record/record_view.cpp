/*
 * Turns read-back rows into text. downloadColumns and rowValues give the column names and a row's
 * values in the same order, filterRows narrows rows by result and by a searched text, and rowsCsv
 * writes the header and the rows through csvLine and csvField. The two lists must stay in step,
 * since the CSV puts each value under the name at its position.
 */
#include "record_view.h"

namespace record {

namespace {

// A field is quoted only when it holds a comma, a quote, CR or LF, and its quotes are doubled: a"b
// becomes "a""b"; other text passes unchanged.
QByteArray csvField(const QString& value) {
    QByteArray bytes = value.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace("\"", "\"\"");
    return '"' + bytes + '"';
}

QByteArray csvLine(const QStringList& values) {
    QByteArray line;
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i) line += ',';
        line += csvField(values.at(i));
    }
    return line + "\r\n";
}

} // namespace

const QStringList& downloadColumns() {
    static const QStringList columns{QStringLiteral("id"),
                                     QStringLiteral("started_at"),
                                     QStringLiteral("finished_at"),
                                     QStringLiteral("station"),
                                     QStringLiteral("port"),
                                     QStringLiteral("family"),
                                     QStringLiteral("part_name"),
                                     QStringLiteral("part_id"),
                                     QStringLiteral("chip_uid"),
                                     QStringLiteral("image_path"),
                                     QStringLiteral("image_sha256"),
                                     QStringLiteral("image_bytes"),
                                     QStringLiteral("serial_number"),
                                     QStringLiteral("result"),
                                     QStringLiteral("message"),
                                     QStringLiteral("elapsed_ms"),
                                     QStringLiteral("tool_version")};
    return columns;
}

QStringList rowValues(const DownloadRow& row) {
    return {QString::number(row.id),
            row.startedAt,
            row.finishedAt,
            row.station,
            row.port,
            row.family,
            row.partName,
            row.partId,
            row.chipUid,
            row.imagePath,
            row.imageSha256,
            QString::number(row.imageBytes),
            row.serialNumber,
            row.result,
            row.message,
            QString::number(row.elapsedMs),
            row.toolVersion};
}

QList<DownloadRow> filterRows(const QList<DownloadRow>& rows, const QString& result,
                              const QString& text) {
    QList<DownloadRow> kept;
    const QString wanted = text.trimmed();
    for (const DownloadRow& row : rows) {
        // The result must match exactly, case included, unlike the text search.
        if (!result.isEmpty() && row.result != result) continue;
        if (!wanted.isEmpty()) {
            bool holds = false;
            // The search runs over every column as text, id and numbers included, so a text of 12
            // also keeps row 12 and any row with 12 in its elapsed time.
            for (const QString& value : rowValues(row))
                holds = holds || value.contains(wanted, Qt::CaseInsensitive);
            if (!holds) continue;
        }
        kept << row;
    }
    return kept;
}

QByteArray rowsCsv(const QList<DownloadRow>& rows) {
    // The header is written even for no rows, so an empty selection still gives a one-line file.
    QByteArray csv = csvLine(downloadColumns());
    for (const DownloadRow& row : rows)
        csv += csvLine(rowValues(row));
    return csv;
}

} // namespace record
