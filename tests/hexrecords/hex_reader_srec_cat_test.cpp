// The HEX reader held to an independent one: srec_cat, from Debian's srecord. Thousands of
// damaged copies of real HEX files (made with a fixed seed, so every run reads the same
// files) must be accepted by our reader exactly when srec_cat accepts them, with the same
// bytes at the same addresses, and refused otherwise.
//
// The fixtures in data/: stm32_objcopy.hex is GNU objcopy's output for an STM32 image at
// 0x08000000 (extended linear address, start address, CR LF); segments_crlf.hex is
// srec_cat's for data crossing 64 KB with extended segment addresses and 32-byte records;
// c51_unordered.hex is laid out as 8051 linkers write it (a jump at 0, code, then the
// interrupt vectors after it, LF only).

#include "hex_reader.h"
#include "hex_records.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <random>

namespace {

using Memory = std::map<std::uint32_t, std::uint8_t>;

// Where our reader and srec_cat differ on purpose. Each difference is taken out of the
// comparison by the step named, and what our reader does instead is checked.
//
// 1. A CR alone ends a line for us (files from old Mac editors and some terminal captures);
//    srec_cat wants LF ("end-of-line expected"). srec_cat is given such CRs as LF.
// 2. Blanks (spaces, tabs) after a checksum are taken by us: editors and mail leave them and
//    they hide no record; srec_cat refuses them. srec_cat is given the lines without them.
// 3. srec_cat stops at the first end record; our reader goes on and refuses a damaged
//    record after it (a file with something after its end is suspect, and we would rather
//    say so). srec_cat's reading is compared with ours of the text up to that end record,
//    and ours of the whole text may differ only by a refusal of a line after it.
// 4. Records but no end record: srec_cat warns and takes them; we refuse the file, as a file
//    cut short must not be downloaded as if whole ("缺少结束记录").
// 5. A file without any data (an end record alone, say): srec_cat refuses it; our reader
//    gives an empty image and each loader then refuses it with its own words.
// 6. Two records giving one address different values: srec_cat refuses by default; ours
//    takes the later one. srec_cat is run with -contradictory-bytes=ignore, which does the
//    same.
struct Reading {
    bool accepted = false;
    Memory memory;
    int faultLine = 0;
    hexrecords::HexFault fault = hexrecords::HexFault::None;
    QString message; // srec_cat's stderr
};

// --- Damaging ------------------------------------------------------------------------------

// std::mt19937's sequence is fixed by the standard; the distributions are not, so only its
// raw numbers are used.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::size_t(engine_() % n); }
    bool coin() { return below(2) == 0; }

private:
    std::mt19937 engine_;
};

struct Line {
    QByteArray text;
    QByteArray end; // "\n", "\r\n", "\r", "\n\r" or empty at the end of the file
};

std::vector<Line> splitLines(const QByteArray& text) {
    std::vector<Line> lines;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        Line line{text.mid(start, end - start), {}};
        if (end < text.size()) {
            const qsizetype length =
                end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1;
            line.end = text.mid(end, length);
            end += length;
        }
        lines.push_back(line);
        start = end;
    }
    return lines;
}

QByteArray joinLines(const std::vector<Line>& lines) {
    QByteArray text;
    for (const Line& line : lines)
        text += line.text + line.end;
    return text;
}

// The record lines' indexes (those beginning with a colon and holding at least a checksum).
std::vector<std::size_t> recordLines(const std::vector<Line>& lines) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].text.startsWith(':') && lines[i].text.size() >= 11) found.push_back(i);
    return found;
}

// Adds `delta` to the byte written by the two digits at `at` of a record line.
void addToByte(QByteArray& line, qsizetype at, int delta) {
    const int value = line.mid(at, 2).toInt(nullptr, 16);
    line.replace(
        at, 2,
        QByteArray::number((value + delta + 256) & 0xFF, 16).rightJustified(2, '0').toUpper());
}

const QByteArray kNoise = ":0123456789ABCDEFabcdef x;\t\r\nG";

using Damage = void (*)(std::vector<Line>&, Dice&);

struct DamageKind {
    const char* name;
    Damage apply;
};

const DamageKind kDamage[] = {
    {"lines joined",
     [](std::vector<Line>& l, Dice& d) {
         if (l.size() < 2) return;
         const std::size_t i = d.below(l.size() - 1);
         l[i].text += l[i + 1].text;
         l[i].end = l[i + 1].end;
         l.erase(l.begin() + std::ptrdiff_t(i) + 1);
     }},
    {"line cut",
     [](std::vector<Line>& l, Dice& d) {
         Line& line = l[d.below(l.size())];
         line.text.truncate(qsizetype(d.below(std::size_t(line.text.size()))));
     }},
    {"file cut",
     [](std::vector<Line>& l, Dice& d) {
         QByteArray text = joinLines(l);
         text.truncate(qsizetype(d.below(std::size_t(text.size()))));
         l = splitLines(text);
     }},
    {"line doubled",
     [](std::vector<Line>& l, Dice& d) {
         const std::size_t i = d.below(l.size());
         l.insert(l.begin() + std::ptrdiff_t(i), l[i]);
     }},
    {"lines swapped",
     [](std::vector<Line>& l, Dice& d) {
         const std::size_t i = d.below(l.size()), j = d.below(l.size());
         std::swap(l[i].text, l[j].text);
     }},
    {"character inserted",
     [](std::vector<Line>& l, Dice& d) {
         Line& line = l[d.below(l.size())];
         line.text.insert(qsizetype(d.below(std::size_t(line.text.size()) + 1)),
                          kNoise[qsizetype(d.below(std::size_t(kNoise.size())))]);
         l = splitLines(joinLines(l)); // an inserted line end starts a line
     }},
    {"character deleted",
     [](std::vector<Line>& l, Dice& d) {
         Line& line = l[d.below(l.size())];
         if (!line.text.isEmpty())
             line.text.remove(qsizetype(d.below(std::size_t(line.text.size()))), 1);
     }},
    {"character changed",
     [](std::vector<Line>& l, Dice& d) {
         Line& line = l[d.below(l.size())];
         if (line.text.isEmpty()) return;
         line.text[qsizetype(d.below(std::size_t(line.text.size())))] =
             kNoise[qsizetype(d.below(std::size_t(kNoise.size())))];
         l = splitLines(joinLines(l));
     }},
    {"checksum off by one",
     [](std::vector<Line>& l, Dice& d) {
         const auto records = recordLines(l);
         if (records.empty()) return;
         QByteArray& line = l[records[d.below(records.size())]].text;
         addToByte(line, line.size() - 2, d.coin() ? 1 : -1);
     }},
    {"length off by one",
     [](std::vector<Line>& l, Dice& d) {
         const auto records = recordLines(l);
         if (records.empty()) return;
         addToByte(l[records[d.below(records.size())]].text, 1, d.coin() ? 1 : -1);
     }},
    {"length off by one, checksum to match",
     [](std::vector<Line>& l, Dice& d) {
         const auto records = recordLines(l);
         if (records.empty()) return;
         QByteArray& line = l[records[d.below(records.size())]].text;
         const int delta = d.coin() ? 1 : -1;
         addToByte(line, 1, delta);
         addToByte(line, line.size() - 2, -delta);
     }},
    {"line ends mixed",
     [](std::vector<Line>& l, Dice& d) {
         static const QByteArray kEnds[] = {"\n", "\r\n", "\r", "\n\r"};
         for (Line& line : l)
             if (!line.end.isEmpty() && d.below(4) == 0) line.end = kEnds[d.below(4)];
     }},
    {"blanks after a checksum",
     [](std::vector<Line>& l, Dice& d) { l[d.below(l.size())].text += d.coin() ? " " : "\t "; }},
    {"lower case",
     [](std::vector<Line>& l, Dice& d) {
         Line& line = l[d.below(l.size())];
         line.text = line.text.toLower();
     }},
    {"end record dropped",
     [](std::vector<Line>& l, Dice&) {
         const auto records = recordLines(l);
         if (!records.empty()) l.erase(l.begin() + std::ptrdiff_t(records.back()));
     }},
    {"text after the end record",
     [](std::vector<Line>& l, Dice& d) {
         static const QByteArray kTails[] = {":0400000001020304F2", ":040000000102", "junk",
                                             ":00000001FF", ""};
         if (!l.empty() && l.back().end.isEmpty()) l.back().end = "\n";
         l.push_back({kTails[d.below(5)], "\n"});
     }},
};

struct Copy {
    QByteArray text;
    QStringList damage; // the kinds applied, for the failure message
};

std::vector<Copy> damagedCopies(const std::vector<QByteArray>& originals, int count) {
    Dice dice(0x5EC0DE32);
    std::vector<Copy> copies;
    for (int i = 0; i < count; ++i) {
        std::vector<Line> lines = splitLines(originals[std::size_t(i) % originals.size()]);
        Copy copy;
        const std::size_t kinds = 1 + dice.below(3);
        for (std::size_t k = 0; k < kinds && !lines.empty(); ++k) {
            const DamageKind& kind = kDamage[dice.below(std::size(kDamage))];
            kind.apply(lines, dice);
            copy.damage << QString::fromUtf8(kind.name);
        }
        copy.text = joinLines(lines);
        copies.push_back(copy);
    }
    return copies;
}

// --- Reading ------------------------------------------------------------------------------

// Our reader: every record through the shared record reader, placed as the image reader
// places them (the latest extended address record sets the upper address, a later record
// replaces an earlier one's bytes). Where the data lie within 1 MB, the image reader itself
// must agree.
Reading ourReading(QByteArrayView text) {
    Reading reading;
    std::uint32_t base = 0;
    const hexrecords::HexReadResult read =
        hexrecords::readHexRecords(text, [&](const hexrecords::HexRecord& record) {
            if (record.type == hexrecords::kExtendedLinearRecord ||
                record.type == hexrecords::kExtendedSegmentRecord)
                base = hexrecords::extendedBase(record);
            if (record.type != hexrecords::kDataRecord) return;
            for (std::size_t k = 0; k < record.data.size(); ++k)
                reading.memory[std::uint32_t(base + record.offset + k)] = record.data[k];
        });
    reading.accepted = read.ok();
    reading.fault = read.fault;
    reading.faultLine = read.line;
    if (!reading.accepted) {
        reading.memory.clear();
        return reading;
    }
    if (reading.memory.empty()) return reading;
    const std::uint32_t low = reading.memory.begin()->first;
    const std::uint32_t high = reading.memory.rbegin()->first;
    if (high - low >= 0x100000) return reading;
    // Gaps read 00 in one image and FF in the other; written bytes read the same in both.
    hex::HexPlacement placement;
    placement.baseAddress = low;
    placement.limit = 0x100000;
    std::vector<std::uint8_t> images[2];
    for (const std::uint8_t fill : {std::uint8_t(0x00), std::uint8_t(0xFF)}) {
        placement.gapFill = fill;
        const hex::HexImage image = hex::readHex(text, placement);
        EXPECT_TRUE(image.ok());
        images[fill & 1] = image.bytes;
    }
    Memory placed;
    for (std::size_t i = 0; i < images[0].size(); ++i)
        if (images[0][i] == images[1][i]) placed[std::uint32_t(low + i)] = images[0][i];
    EXPECT_EQ(placed, reading.memory) << "the image reader places the records otherwise";
    return reading;
}

// srec_cat's Intel HEX output, read back: it writes only data, extended linear address and
// start and end records, each sound.
Memory srecOutput(const QByteArray& text) {
    Memory memory;
    std::uint32_t upper = 0;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray bytes = QByteArray::fromHex(line.trimmed().mid(1));
        if (bytes.size() < 5) continue;
        const auto type = std::uint8_t(bytes[3]);
        const std::uint32_t offset = std::uint8_t(bytes[1]) << 8 | std::uint8_t(bytes[2]);
        if (type == 0x04)
            upper = std::uint32_t(std::uint8_t(bytes[4]) << 8 | std::uint8_t(bytes[5])) << 16;
        if (type != 0x00) continue;
        for (qsizetype k = 0; k < std::uint8_t(bytes[0]); ++k)
            memory[upper + offset + std::uint32_t(k)] = std::uint8_t(bytes[4 + k]);
    }
    return memory;
}

// What srec_cat is given: differences 1 and 2 taken out (CR alone becomes LF, blanks before a
// line end go), with the same line numbers.
QByteArray srecView(const QByteArray& text) {
    std::vector<Line> lines = splitLines(text);
    for (Line& line : lines) {
        while (line.text.endsWith(' ') || line.text.endsWith('\t'))
            line.text.chop(1);
        if (line.end == "\r") line.end = "\n";
    }
    return joinLines(lines);
}

// Runs srec_cat once per file, in two shell loops side by side (two cores are what the
// machines running this have); each file leaves its exit code, messages and output.
void runSrecCat(const QString& srecCat, const QStringList& files) {
    const QString script = QStringLiteral(
        "for f in \"$@\"; do \"$0\" -contradictory-bytes=ignore -redundant-bytes=ignore "
        "\"$f\" -intel -o \"$f.out\" -intel -address-length=4 2>\"$f.err\"; "
        "echo $? >\"$f.rc\"; done");
    std::vector<std::unique_ptr<QProcess>> loops;
    const qsizetype half = (files.size() + 1) / 2;
    for (qsizetype from = 0; from < files.size(); from += half) {
        auto loop = std::make_unique<QProcess>();
        loop->start(QStringLiteral("/bin/sh"),
                    QStringList{QStringLiteral("-c"), script, srecCat} + files.mid(from, half));
        loops.push_back(std::move(loop));
    }
    for (auto& loop : loops) {
        ASSERT_TRUE(loop->waitForFinished(120000));
        ASSERT_EQ(loop->exitCode(), 0) << loop->readAllStandardError().toStdString();
    }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Reading srecReading(const QString& file) {
    Reading reading;
    reading.message = QString::fromUtf8(readAll(file + ".err")).simplified();
    reading.accepted = readAll(file + ".rc").trimmed() == "0";
    if (reading.accepted) reading.memory = srecOutput(readAll(file + ".out"));
    return reading;
}

// The first line holding a sound end record, from 1; 0 when there is none.
int firstEndRecordLine(const QByteArray& text) {
    int found = 0;
    hexrecords::forEachLine(text, [&](QByteArrayView line, int number) {
        if (found) return;
        const auto parsed = hexrecords::parseRecordLine(line, number);
        if (parsed.record && parsed.record->type == hexrecords::kEndOfFileRecord) found = number;
    });
    return found;
}

// The text through line `last` with its line end.
QByteArray throughLine(const QByteArray& text, int last) {
    std::vector<Line> lines = splitLines(text);
    // splitLines and the reader agree on where lines end (CR, LF, CR LF).
    lines.resize(std::min(lines.size(), std::size_t(last)));
    return joinLines(lines);
}

bool blankAfterLine(const QByteArray& text, int last) {
    const std::vector<Line> lines = splitLines(text);
    for (std::size_t i = std::size_t(last); i < lines.size(); ++i)
        if (!lines[i].text.trimmed().isEmpty()) return false;
    return true;
}

std::vector<QByteArray> readFixtures() {
    std::vector<QByteArray> texts;
    for (const char* name : {"stm32_objcopy.hex", "segments_crlf.hex", "c51_unordered.hex"}) {
        texts.push_back(readAll(QStringLiteral(HEX_FIXTURES "/") + QString::fromUtf8(name)));
        EXPECT_FALSE(texts.back().isEmpty()) << name;
    }
    return texts;
}

TEST(HexReaderAgainstSrecCat, AcceptsWhatSrecCatAcceptsAndRefusesTheRest) {
    const QString srecCat = QStandardPaths::findExecutable(QStringLiteral("srec_cat"));
    ASSERT_FALSE(srecCat.isEmpty()) << "srec_cat is missing: scripts/install-deps.sh installs "
                                       "it (Debian package srecord)";
    const std::vector<QByteArray> originals = readFixtures();
    ASSERT_EQ(originals.size(), 3u);
    const std::vector<Copy> copies = damagedCopies(originals, 1800);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList files;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const QString path = dir.filePath(QStringLiteral("%1.hex").arg(i, 5, 10, QLatin1Char('0')));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(srecView(copies[i].text));
        files << path;
    }
    runSrecCat(srecCat, files);

    int accepted = 0, refused = 0, afterEnd = 0, noEnd = 0, noData = 0;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        const Copy& copy = copies[i];
        SCOPED_TRACE(
            QStringLiteral("copy %1 (%2):\n%3")
                .arg(i)
                .arg(copy.damage.join(QStringLiteral(", ")), QString::fromLatin1(copy.text))
                .toStdString());
        const Reading srec = srecReading(files[qsizetype(i)]);
        SCOPED_TRACE("srec_cat: " + srec.message.toStdString());
        const Reading whole = ourReading(copy.text);

        // Difference 3: srec_cat read up to the first end record.
        Reading ours = whole;
        const int end = firstEndRecordLine(copy.text);
        if (end > 0 && !blankAfterLine(copy.text, end)) {
            ++afterEnd;
            ours = ourReading(throughLine(copy.text, end));
            if (ours.accepted && !whole.accepted) {
                EXPECT_GT(whole.faultLine, end) << "refused before its end record";
            }
        }
        // Difference 4: no end record.
        if (srec.accepted && srec.message.contains(QStringLiteral("no end-of-file record"))) {
            ++noEnd;
            EXPECT_FALSE(ours.accepted);
            EXPECT_EQ(ours.fault, hexrecords::HexFault::NoEndRecord);
            continue;
        }
        // Difference 5: no data at all.
        if (!srec.accepted && srec.message.contains(QStringLiteral("file contains no data"))) {
            ++noData;
            EXPECT_TRUE(ours.accepted && ours.memory.empty());
            continue;
        }
        ASSERT_EQ(ours.accepted, srec.accepted)
            << "ours: " << hexrecords::refusalText({ours.fault, ours.faultLine, 0}).toStdString();
        if (srec.accepted) {
            ++accepted;
            EXPECT_EQ(ours.memory, srec.memory);
        } else {
            ++refused;
            EXPECT_GT(ours.faultLine, 0);
        }
    }
    // The damage must have made both kinds in good number, and every difference must occur.
    EXPECT_GT(accepted, 300);
    EXPECT_GT(refused, 300);
    EXPECT_GT(afterEnd, 20);
    EXPECT_GT(noEnd, 20);
    EXPECT_GT(noData, 0);
    std::printf("accepted %d, refused %d; after the end record %d, no end record %d, no data %d\n",
                accepted, refused, afterEnd, noEnd, noData);
}

} // namespace
