// DTR/RTS sequences, the diagnosis of a chip that never connects, and the Go command after
// the download, through the engines and a scripted line.

#include "connect_diagnosis.h"
#include "event_wait.h"
#include "line_sequence.h"
#include "lpc2000_engine.h"
#include "recording_reporter.h"
#include "scripted_transport.h"
#include "stc_engine.h"
#include "stm32_engine.h"
#include "watched_transport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using core::DownloadResult;
using core::LineSequenceError;
using core::ScriptedTransport;
using platform::ModemLine;
using testing_support::waitUntil;

namespace {

// Parses a sequence that the test expects to be valid. If parsing fails, the test is marked failed
// and an empty sequence is returned, so the caller can still run.
core::LineSequence sequence(const char* text) {
    const auto parse = core::parseLineSequence(QString::fromUtf8(text));
    EXPECT_TRUE(parse.ok()) << text;
    return parse.sequence.value_or(core::LineSequence{});
}

// ---- Parsing ----

struct ParseCase {
    const char* text;
    // A null value means the text must be refused. The reason, position and message fields are
    // checked only in that case.
    const char* written; // the sequence written back; null: refused
    LineSequenceError::Reason reason = LineSequenceError::Reason::Empty;
    // Steps are counted from 1. Position 0 is used when the whole text is blank.
    int position = 0;
    const char* message = ""; // part of the English message
};

// A sequence is written back in lower case with blanks trimmed, and waits of 0 and 10000 are
// accepted. A wait too large for any integer still counts as too long, not unreadable. "1.5" and
// "+rts" are unknown words, and a trailing comma leaves an empty step 3.
TEST(LineSequence, ParsesAndRefusesSteps) {
    using R = LineSequenceError::Reason;
    const ParseCase cases[] = {
        {"-dtr,rts,100,dtr,100,-dtr", "-dtr,rts,100,dtr,100,-dtr"},
        {" DTR , -Rts ,0, 10000 ", "dtr,-rts,0,10000"},
        {"rts", "rts"},
        {"dtr,dtx,5", nullptr, R::UnknownWord, 2, "step 2 \"dtx\" is not dtr, rts"},
        {"dtr,-5", nullptr, R::NegativeWait, 2, "step 2 \"-5\": a wait cannot be negative"},
        {"10001", nullptr, R::WaitTooLong, 1, "step 1 \"10001\": a wait is at most 10000 ms"},
        {"rts,99999999999999", nullptr, R::WaitTooLong, 2, "at most 10000 ms"},
        {"rts,1.5", nullptr, R::UnknownWord, 2, "step 2 \"1.5\""},
        {"rts,,dtr", nullptr, R::Empty, 2, "step 2 is empty"},
        {"  ", nullptr, R::Empty, 0, "the sequence is empty"},
        {"rts,dtr,", nullptr, R::Empty, 3, "step 3 is empty"},
        {"+rts", nullptr, R::UnknownWord, 1, "step 1 \"+rts\""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const core::LineSequenceParse parse = core::parseLineSequence(QString::fromUtf8(c.text));
        if (c.written) {
            ASSERT_TRUE(parse.ok());
            EXPECT_EQ(parse.sequence->text(), QString::fromUtf8(c.written));
            continue;
        }
        ASSERT_FALSE(parse.ok());
        EXPECT_EQ(parse.error->reason, c.reason);
        EXPECT_EQ(parse.error->position, c.position);
        EXPECT_TRUE(parse.error->english().contains(QString::fromUtf8(c.message)))
            << parse.error->english().toStdString();
        // Every refusal also carries a Chinese text.
        EXPECT_FALSE(parse.error->chinese().isEmpty());
    }
}

// Swapping exchanges dtr and rts, and inverting flips each level, so "dtr" becomes "-dtr". Both
// can apply at once. Waits pass through unchanged in every case.
TEST(LineSequence, SwappedAndInvertedForTheWiring) {
    const core::LineSequence plain = sequence("dtr,10,-rts");
    EXPECT_EQ(core::adaptedToWiring(plain, false, false).text(), "dtr,10,-rts");
    EXPECT_EQ(core::adaptedToWiring(plain, true, false).text(), "rts,10,-dtr");
    EXPECT_EQ(core::adaptedToWiring(plain, false, true).text(), "-dtr,10,rts");
    EXPECT_EQ(core::adaptedToWiring(plain, true, true).text(), "-rts,10,dtr");
}

// ---- The line changes of each family, in order and with their waits ----

// Records, with its time, every line change and write an engine makes.
struct StampedLine : core::LineWatcher {
    // One entry per write or modem-line change, stamped in ms since the watcher was built. Writes
    // carry no line or level.
    struct Change {
        bool write = false;
        ModemLine line{};
        bool raised = false;
        qint64 atMs = 0;
    };
    QElapsedTimer clock;
    std::vector<Change> changes;
    // All other watcher callbacks are ignored. Only writes and line changes matter for the order
    // and timing checks.
    StampedLine() { clock.start(); }
    void opened(const QString&, const platform::LineSettings&) override {}
    void closed() override {}
    void sent(const QByteArray&) override { changes.push_back({true, {}, false, clock.elapsed()}); }
    void received(const QByteArray&) override {}
    void modemLine(ModemLine line, bool raised) override {
        changes.push_back({false, line, raised, clock.elapsed()});
    }
    void baudRate(std::uint32_t) override {}
    void parity(platform::Parity) override {}
    void purged(bool, bool) override {}

    // The line changes before the first write.
    std::vector<std::pair<ModemLine, bool>> beforeFirstWrite() const {
        std::vector<std::pair<ModemLine, bool>> lines;
        for (const Change& c : changes) {
            if (c.write) break;
            lines.emplace_back(c.line, c.raised);
        }
        return lines;
    }
    // Time from the first change of `line` to `raised` on to the next change or write.
    qint64 heldMs(std::size_t index) const {
        return changes.at(index + 1).atMs - changes.at(index).atMs;
    }
};

enum class Family { Stm32, Lpc, Stc };

// One engine of each family on a silent scripted line, quick to give up.
struct SilentRig {
    // `stamps` is declared before `line`, which keeps a reference to it from construction. The
    // engine talks through `line`, so every write and line change reaches `stamps` before going to
    // the silent script.
    ScriptedTransport scripted;
    StampedLine stamps;
    core::WatchedTransport line{stamps};
    std::unique_ptr<core::DownloadEngine> engine;
    Recorder reporter;
    core::DownloadRequest request;

    // Each engine gets short timeouts so that it gives up quickly on a line that never answers: 20
    // ms quiet ticks for STM32, a 300 ms reply wait for LPC, and for STC a 100 ms tick with a
    // 2-second connect limit.
    explicit SilentRig(Family family) {
        line.attach(scripted);
        request.portPath = QStringLiteral("scripted");
        request.image.assign(64, 0x11);
        switch (family) {
        case Family::Stm32: {
            auto stm32 = std::make_unique<stm32::Stm32Engine>();
            stm32->setQuietTickMs(20);
            engine = std::move(stm32);
            break;
        }
        case Family::Lpc: {
            auto lpc = std::make_unique<lpc2000::Lpc2000Engine>();
            lpc->setReplyTimeoutMs(300);
            engine = std::move(lpc);
            break;
        }
        case Family::Stc: {
            auto stcEngine = std::make_unique<stc::StcEngine>();
            stc::StcTiming timing;
            timing.tickMs = 100;
            timing.settleMs = 1;
            stcEngine->setTiming(timing);
            request.connectLimitSeconds = 2;
            engine = std::move(stcEngine);
            break;
        }
        }
    }
    // Returns true once the reporter has seen an ending within 10 s. The result itself is not
    // checked, since a silent line can only fail.
    bool run() {
        engine->start(request, line, reporter);
        return waitUntil([this] { return reporter.endings > 0; }, 10000);
    }
};

struct EntryCase {
    const char* what;
    Family family;
    bool pulse;
    // An empty value keeps the family's own pulse. A value holds the user's sequence text, which
    // is parsed before the run.
    std::optional<const char*> entry;
    bool swap = false;
    bool invert = false;
    int pulseMs = 100;
    // Line changes before the first write, in order.
    std::vector<std::pair<ModemLine, bool>> lines;
    // Waits between consecutive changes (index of the change, ms it is held).
    std::vector<std::pair<std::size_t, int>> holds;
};

// In the STM32 pulse, DTR rises, then RTS rises and DTR falls, with each of the first two changes
// held for the 80 ms pulse. The LPC pulse holds RTS for a fixed 50 ms and DTR for the pulse. With
// their own sequence, lines the user does not set are lowered first, or raised when inverted. The
// swapped LPC text becomes "-rts,dtr,40,rts,70,-rts", which already sets both lines, so nothing is
// added.
TEST(LineSequence, EachFamilyRunsItsEntrySequenceInOrderWithItsWaits) {
    const auto D = ModemLine::Dtr;
    const auto R = ModemLine::Rts;
    const EntryCase cases[] = {
        // The families' own pulses, as they always were.
        {"STM32 pulse",
         Family::Stm32,
         true,
         {},
         false,
         false,
         80,
         {{D, true}, {R, true}, {D, false}},
         {{1, 80}, {2, 80}}},
        {"LPC2000 pulse",
         Family::Lpc,
         true,
         {},
         false,
         false,
         120,
         {{R, true}, {D, true}, {D, false}},
         {{0, 50}, {1, 120}}},
        {"STC89 pulse",
         Family::Stc,
         true,
         {},
         false,
         false,
         90,
         {{D, false}, {R, false}, {R, true}, {R, false}},
         {{2, 90}}},
        // No reset: both lines lowered as the port opens, nothing else.
        {"STM32 no reset",
         Family::Stm32,
         false,
         {},
         false,
         false,
         100,
         {{D, false}, {R, false}},
         {}},
        {"LPC2000 no reset, inverted",
         Family::Lpc,
         false,
         {},
         false,
         true,
         100,
         {{D, true}, {R, true}},
         {}},
        // The user's sequence: lines it does not set are lowered first.
        {"STM32 own sequence",
         Family::Stm32,
         true,
         "rts,60,-rts,30",
         false,
         false,
         100,
         {{D, false}, {R, true}, {R, false}},
         {{1, 60}, {2, 30}}},
        {"LPC2000 own sequence swapped",
         Family::Lpc,
         true,
         "-dtr,rts,40,dtr,70,-dtr",
         true,
         false,
         100,
         {{R, false}, {D, true}, {R, true}, {R, false}},
         {{1, 40}, {2, 70}}},
        {"STC89 own sequence inverted",
         Family::Stc,
         true,
         "dtr,50,-dtr",
         false,
         true,
         100,
         {{D, true}, {R, true}, {D, false}, {D, true}},
         {{2, 50}}},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.what);
        SilentRig rig(c.family);
        // `pulse` false means no reset. Then each family only lowers both lines as the port opens,
        // and inverting turns this into raising them.
        rig.request.reset = {c.pulse, c.pulseMs};
        if (c.entry) rig.request.lines.entry = sequence(*c.entry);
        rig.request.lines.swapLines = c.swap;
        rig.request.lines.invertLines = c.invert;
        ASSERT_TRUE(rig.run());
        EXPECT_EQ(rig.stamps.beforeFirstWrite(), c.lines);
        for (const auto& [index, ms] : c.holds) {
            SCOPED_TRACE(index);
            const qint64 held = rig.stamps.heldMs(index);
            // The lower bound allows 1 ms of timer rounding. The upper bound allows 60 ms for a
            // busy machine.
            EXPECT_GE(held, ms - 1);
            EXPECT_LT(held, ms + 60); // a loaded machine may be late, never early
        }
    }
}

// ---- The diagnosis ----

class DiagnosisRecorder : public Recorder {
public:
    // Keeps each diagnosis text, so a test can check there is exactly one, or none.
    void diagnosis(const QString& text) override { diagnoses << text; }
    QStringList diagnoses;
};

// The fixed answer to Get (00 FF) in every scripted STM32 connect in this file.
QByteArray getAnswer() {
    return QByteArray::fromHex("790B22000102112131436373829279");
}

struct DiagnosisCase {
    const char* what;
    QList<QByteArray> answer;                // to the first sync byte
    std::optional<core::SilenceCause> cause; // none: the chip connects
    const char* shown = "";                  // part of the diagnosis
};

// The STM32 engine with a chip that answers the sync byte as given and then goes quiet, or,
// when it connects, answers Get: a failed connect ends with one line that says what came
// back; the quirks of real chips still connect.
TEST(ConnectDiagnosis, SaysWhatCameBackWhenTheChipNeverConnects) {
    using C = core::SilenceCause;
    // Silence, an echo of the sync byte, noise, text and a NACK each end in one diagnosis that
    // shows the bytes, or a hint when nothing came. A stray 0x00 before the ACK, even in a later
    // piece, and a doubled ACK still connect.
    const DiagnosisCase cases[] = {
        {"silence", {}, C::Nothing, "BOOT0"},
        {"echo", {QByteArray("\x7F", 1)}, C::Echo, "回显 7F"},
        {"garbage", {QByteArray::fromHex("E3FA1C8B55")}, C::Noise, "E3 FA 1C 8B 55"},
        {"text", {QByteArray("Hello from the app\r\n")}, C::Text, "Hello from the app"},
        {"NACK to everything", {QByteArray("\x1F", 1)}, C::WrongAnswer, "1F 1F"},
        {"stray 0x00 before the ACK", {QByteArray("\x00\x79", 2)}, {}, ""},
        {"stray 0x00, ACK later", {QByteArray("\x00", 1), QByteArray("\x79", 1)}, {}, ""},
        {"doubled ACK after the sync", {QByteArray("\x79\x79", 2)}, {}, ""},
    };
    for (const DiagnosisCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTransport line;
        stm32::Stm32Engine engine;
        engine.setQuietTickMs(60);
        DiagnosisRecorder reporter;
        core::DownloadRequest request;
        request.portPath = QStringLiteral("scripted");
        request.image.assign(64, 0x22);
        // The answer is given in pieces. An empty list means the chip stays silent after the sync
        // byte.
        line.expect(QByteArray("\x7F", 1), c.answer);
        // Connecting cases answer Get and Get ID (02 FD) and then go quiet. The download fails
        // later with nothing to diagnose, but the product ID 0414 is still logged.
        if (!c.cause) {
            line.expect(QByteArray::fromHex("00FF"), getAnswer());
            line.expect(QByteArray::fromHex("02FD"), QByteArray::fromHex("7901041479"));
        } else if (c.answer.value(0) == QByteArray("\x1F", 1)) {
            line.expect(QByteArray::fromHex("00FF"), QByteArray("\x1F", 1));
        }
        engine.start(request, line, reporter);
        ASSERT_TRUE(waitUntil([&] { return reporter.endings > 0; }, 10000));
        // Every case ends in ChipFailed. For connecting cases this is the later silence, not a
        // connect failure.
        EXPECT_EQ(reporter.result, DownloadResult::ChipFailed);
        if (!c.cause) {
            // Connected: it failed later (no Read Memory answer), with nothing to diagnose.
            EXPECT_TRUE(reporter.lines.contains(QStringLiteral("已成功连接")));
            EXPECT_TRUE(reporter.lines.contains(QStringLiteral("Product ID: 0414")));
            EXPECT_TRUE(reporter.diagnoses.isEmpty())
                << reporter.diagnoses.join('\n').toStdString();
            continue;
        }
        ASSERT_EQ(reporter.diagnoses.size(), 1);
        EXPECT_TRUE(reporter.diagnoses[0].contains(QString::fromUtf8(c.shown)))
            << reporter.diagnoses[0].toStdString();
        EXPECT_TRUE(reporter.diagnoses[0].startsWith(QStringLiteral("诊断：")));
    }
}

// Calls the diagnosis directly with what was sent and received. The same bytes mean different
// things per family, and each family has its own hint for silence.
TEST(ConnectDiagnosis, TellsTheCauseFromTheBytesOfEachFamily) {
    using C = core::SilenceCause;
    using F = devices::Family;
    struct Case {
        F family;
        QByteArray sent;
        QByteArray received;
        C cause;
        const char* shown;
    };
    const Case cases[] = {
        {F::Lpc2000, "???", "", C::Nothing, "P0.14"},
        {F::Stc89, QByteArray::fromHex("7F7F7F7F"), "", C::Nothing, "请给芯片断电后重新上电"},
        {F::Lpc2000, "????", "??", C::Echo, "3F 3F"},
        {F::Lpc2000, "?", "1\r\n", C::WrongAnswer, "31 0D 0A"},
        {F::Lpc2000, "?", "Booting app v1.2\r\n", C::Text, "Booting app v1.2"},
        {F::Stc89, QByteArray::fromHex("7F7F"), QByteArray::fromHex("46B9680007"), C::WrongAnswer,
         "46 B9 68 00 07"},
        {F::Stc89, QByteArray::fromHex("7F7F"), QByteArray::fromHex("FF00FE80"), C::Noise,
         "FF 00 FE 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const core::ConnectDiagnosis d = core::diagnoseConnect(c.family, c.sent, c.received);
        EXPECT_EQ(d.cause, c.cause);
        EXPECT_TRUE(d.text.contains(QString::fromUtf8(c.shown))) << d.text.toStdString();
    }
}

// ---- Exit sequence and Go, STM32 ----

// The download of a 64-byte image into the 512 KB part, every answer an ACK.
void scriptStm32Download(ScriptedTransport& line, const std::vector<std::uint8_t>& image) {
    const auto frame = [](const stm32::Frame& f) {
        return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
    };
    const QByteArray ack("\x79", 1);
    line.expect(QByteArray("\x7F", 1), ack);
    line.expect(frame(stm32::commandFrame(0x00)), getAnswer());
    line.expect(frame(stm32::commandFrame(0x02)), QByteArray::fromHex("7901041479"));
    line.expect(frame(stm32::commandFrame(0x11)), ack);
    line.expect(frame(stm32::addressFrame(0x1FFFF7E0)), ack);
    line.expect(frame(stm32::readLengthFrame(4)), QByteArray::fromHex("790002FFFF"));
    line.expect(frame(stm32::commandFrame(0x43)), ack);
    line.expect(frame(stm32::erasePagesFrame(0, 1)), ack);
    line.expect(frame(stm32::commandFrame(0x31)), ack);
    line.expect(frame(stm32::addressFrame(0x08000000)), ack);
    line.expect(frame(stm32::writeDataFrame(image.data(), image.size())), ack);
}

TEST(LineSequence, Stm32ExitAndGoAfterTheDownload) {
    struct Case {
        const char* what;
        // No value keeps the family's exit. An empty text means no exit at all.
        std::optional<const char*> exit; // "": none
        bool go;
        std::vector<std::pair<ModemLine, bool>> afterLastWrite;
        int heldMs; // between the two changes after the last write; 0: not looked at
    };
    const auto D = ModemLine::Dtr;
    const auto R = ModemLine::Rts;
    // The family's exit raises DTR and then lowers RTS 5 ms later. `--go` on its own drops it. An
    // explicit exit still runs after Go.
    const Case cases[] = {
        {"the family's exit", {}, false, {{D, true}, {R, false}}, 5},
        {"--exit none", "", false, {}, 0},
        {"own exit", "-dtr,40,rts", false, {{D, false}, {R, true}}, 40},
        {"--go drops the family's exit", {}, true, {}, 0},
        {"--go and an exit", "rts,20,-rts", true, {{R, true}, {R, false}}, 20},
    };
    const std::vector<std::uint8_t> image(64, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTransport scripted;
        StampedLine stamps;
        core::WatchedTransport line(stamps);
        line.attach(scripted);
        scriptStm32Download(scripted, image);
        if (c.go) {
            // Go is the command frame 21 DE followed by the start address with its checksum, each
            // answered with an ACK.
            scripted.expect(QByteArray::fromHex("21DE"), QByteArray("\x79", 1));
            scripted.expect(QByteArray::fromHex("0800000008"), QByteArray("\x79", 1));
        }
        stm32::Stm32Engine engine;
        Recorder reporter;
        core::DownloadRequest request;
        request.portPath = QStringLiteral("scripted");
        request.image = image;
        if (c.exit)
            request.lines.exit =
                **c.exit ? sequence(*c.exit) : core::LineSequence{}; // "" stands for none
        request.lines.go = c.go;
        engine.start(request, line, reporter);
        ASSERT_TRUE(waitUntil([&] { return reporter.endings > 0; }, 10000));
        EXPECT_EQ(reporter.result, DownloadResult::Programmed) << reporter.message.toStdString();
        EXPECT_TRUE(scripted.scriptFinished());
        EXPECT_TRUE(scripted.unexpectedWrites().isEmpty());
        if (c.go) {
            EXPECT_TRUE(reporter.lines.contains(QStringLiteral("程序已从 0x08000000 启动")));
        }
        // The Go address frame counts as a write, so with `--go` only line changes after Go are
        // collected.
        std::size_t lastWrite = 0;
        for (std::size_t i = 0; i < stamps.changes.size(); ++i)
            if (stamps.changes[i].write) lastWrite = i;
        std::vector<std::pair<ModemLine, bool>> after;
        for (std::size_t i = lastWrite + 1; i < stamps.changes.size(); ++i)
            after.emplace_back(stamps.changes[i].line, stamps.changes[i].raised);
        EXPECT_EQ(after, c.afterLastWrite);
        if (c.heldMs > 0) {
            const qint64 held = stamps.heldMs(lastWrite + 1);
            EXPECT_GE(held, c.heldMs - 1);
            EXPECT_LT(held, c.heldMs + 60);
        }
    }
}

// A NACK to the Go command ends an otherwise finished download as ChipFailed, with a message
// naming the command.
TEST(LineSequence, Stm32GoRefusedEndsTheDownloadAsAChipFailure) {
    const std::vector<std::uint8_t> image(64, 0x5A);
    ScriptedTransport line;
    scriptStm32Download(line, image);
    line.expect(QByteArray::fromHex("21DE"), QByteArray("\x1F", 1));
    stm32::Stm32Engine engine;
    Recorder reporter;
    core::DownloadRequest request;
    request.portPath = QStringLiteral("scripted");
    request.image = image;
    request.lines.go = true;
    engine.start(request, line, reporter);
    ASSERT_TRUE(waitUntil([&] { return reporter.endings > 0; }, 10000));
    EXPECT_EQ(reporter.result, DownloadResult::ChipFailed);
    EXPECT_EQ(reporter.message, QStringLiteral("芯片拒绝了 Go 命令 (0x21)"));
}

} // namespace

// ---- The trace ----

namespace {

// The bytes of every TX (or RX) line of a trace file, in order.
QByteArray tracedBytes(const QString& path, const QByteArray& direction) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "(no trace file)";
    QByteArray bytes;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 3 && fields[1] == direction)
            for (qsizetype i = 2; i < fields.size(); ++i)
                bytes += QByteArray::fromHex(fields[i]);
    }
    return bytes;
}

// Concatenates the pieces the scripted line recorded, in the same order that the trace lists TX
// bytes.
QByteArray joined(const QList<QByteArray>& pieces) {
    QByteArray all;
    for (const QByteArray& piece : pieces)
        all += piece;
    return all;
}

} // namespace

TEST(LineTrace, FramesAreExactlyTheBytesSentAndReceived) {
    struct Case {
        const char* what;
        bool good;
    };
    // The good run writes 300 bytes as a 256-byte block and a 44-byte block at 0x08000100. The
    // failing run is refused at sync and at Get. Both runs check that the trace holds exactly the
    // bytes that crossed the line.
    for (const Case c : {Case{"good download", true}, Case{"refused at Get", false}}) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::vector<std::uint8_t> image(300, 0xA5);
        ScriptedTransport line;
        QByteArray answers;
        if (c.good) {
            // Two blocks; the chip's answers split in pieces.
            const auto frame = [](const stm32::Frame& f) {
                return QByteArray(reinterpret_cast<const char*>(f.data()), qsizetype(f.size()));
            };
            const QByteArray ack("\x79", 1);
            const std::vector<std::pair<QByteArray, QByteArray>> steps = {
                {QByteArray("\x7F", 1), ack},
                {frame(stm32::commandFrame(0x00)), getAnswer()},
                {frame(stm32::commandFrame(0x02)), QByteArray::fromHex("7901041479")},
                {frame(stm32::commandFrame(0x11)), ack},
                {frame(stm32::addressFrame(0x1FFFF7E0)), ack},
                {frame(stm32::readLengthFrame(4)), QByteArray::fromHex("790002FFFF")},
                {frame(stm32::commandFrame(0x43)), ack},
                {frame(stm32::erasePagesFrame(0, 1)), ack},
                {frame(stm32::commandFrame(0x31)), ack},
                {frame(stm32::addressFrame(0x08000000)), ack},
                {frame(stm32::writeDataFrame(image.data(), 256)), ack},
                {frame(stm32::commandFrame(0x31)), ack},
                {frame(stm32::addressFrame(0x08000100)), ack},
                {frame(stm32::writeDataFrame(image.data() + 256, 44)), ack},
            };
            for (const auto& [write, answer] : steps) {
                QList<QByteArray> pieces;
                // Each answer is fed back in 3-byte pieces. The RX bytes in the trace must still
                // join into the whole answer, with nothing lost or doubled.
                for (qsizetype at = 0; at < answer.size(); at += 3)
                    pieces << answer.mid(at, 3);
                line.expect(write, pieces);
                answers += answer;
            }
        } else {
            line.expect(QByteArray("\x7F", 1), QByteArray("\x1F", 1));
            line.expect(QByteArray::fromHex("00FF"), QByteArray("\x1F", 1));
            answers = QByteArray::fromHex("1F1F");
        }
        stm32::Stm32Engine engine;
        engine.setQuietTickMs(40);
        DiagnosisRecorder reporter;
        core::DownloadRequest request;
        request.portPath = QStringLiteral("/dev/scripted");
        request.image = image;
        // The reset pulse makes the engine change DTR and RTS, so that those changes also appear
        // in the trace.
        request.reset = {true, 20};
        // The trace goes into a subfolder that does not exist yet. The file can only be read
        // afterwards if that folder was created.
        request.tracePath = dir.filePath("sub/line.trace");
        engine.start(request, line, reporter);
        ASSERT_TRUE(waitUntil([&] { return reporter.endings > 0; }, 10000));
        EXPECT_EQ(reporter.result,
                  c.good ? DownloadResult::Programmed : DownloadResult::ChipFailed);
        EXPECT_EQ(tracedBytes(request.tracePath, "TX"), joined(line.writes()));
        EXPECT_EQ(tracedBytes(request.tracePath, "RX"), answers);
        QFile file(request.tracePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The rate, the line changes and the end are there too.
        EXPECT_TRUE(text.contains(QStringLiteral("OPEN  /dev/scripted 115200 8E1")));
        EXPECT_TRUE(text.contains(QStringLiteral("DTR   1")));
        EXPECT_TRUE(text.contains(QStringLiteral("RTS   1")));
        EXPECT_TRUE(text.contains(QStringLiteral("CLOSE")));
        if (c.good) {
            EXPECT_TRUE(text.contains(QStringLiteral("NOTE  写地址: 0x08000100")));
        } else {
            // After a failed connect, the diagnosis is written into the trace as a note, and the
            // log names the trace file.
            EXPECT_TRUE(text.contains(QStringLiteral("NOTE  诊断：引导程序应答了")));
            // The log names the trace file after a failure.
            EXPECT_TRUE(reporter.lines.contains(QStringLiteral("跟踪文件：") + request.tracePath));
        }
    }
}
