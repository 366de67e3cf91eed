// What the record's dialog shows and exports.

#include "record_view.h"

#include <gtest/gtest.h>

namespace {

using record::DownloadRow;

DownloadRow row(qint64 id, const char* result, const char* port, const char* message = "") {
    DownloadRow r;
    r.id = id;
    r.result = QString::fromLatin1(result);
    r.port = QString::fromLatin1(port);
    r.message = QString::fromUtf8(message);
    r.serialNumber = QString::number(1000 + id);
    return r;
}

TEST(RecordView, FiltersByResultAndByTextInAnyColumn) {
    const QList<DownloadRow> rows{row(3, "ok", "/dev/ttyUSB0"),
                                  row(2, "failed", "/dev/ttyUSB1", "芯片没有任何应答"),
                                  row(1, "ok", "/dev/ttyACM0")};
    const struct {
        const char* result;
        const char* text;
        QList<qint64> ids;
    } cases[] = {
        {"", "", {3, 2, 1}}, {"ok", "", {3, 1}},    {"failed", "", {2}},
        {"", "usb", {3, 2}}, {"ok", "USB", {3}},    {"", "应答", {2}},
        {"", "1002", {2}},   {"cancelled", "", {}}, {"", "  acm0 ", {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.result) + "/" + c.text);
        QList<qint64> ids;
        for (const DownloadRow& kept :
             record::filterRows(rows, QString::fromLatin1(c.result), QString::fromUtf8(c.text)))
            ids << kept.id;
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(RecordView, ExportsTheColumnsUnderTheirNamesAndQuotesWhatMustBe) {
    DownloadRow quoted = row(7, "failed", "COM3", "校验失败, 地址 \"0x10\"\n第二行");
    const QByteArray csv = record::rowsCsv({quoted});
    const QList<QByteArray> lines = csv.split('\n');
    EXPECT_EQ(lines.at(0), "id,started_at,finished_at,station,port,family,part_name,part_id,"
                           "chip_uid,image_path,image_sha256,image_bytes,serial_number,result,"
                           "message,elapsed_ms,tool_version\r");
    EXPECT_TRUE(csv.contains(QString::fromUtf8("\"校验失败, 地址 \"\"0x10\"\"\n第二行\"").toUtf8()))
        << csv.toStdString();
    EXPECT_TRUE(csv.startsWith("id,")) << "no byte-order mark";
    EXPECT_TRUE(csv.contains("7,,,,COM3,,,,,,,0,1007,failed,")) << csv.toStdString();
    EXPECT_EQ(record::rowsCsv({}), lines.at(0) + '\n');
}

} // namespace
