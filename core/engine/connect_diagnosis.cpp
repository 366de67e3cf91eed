/*
 * Sorts out why the chip never connected from the bytes sent and received, and builds one log line
 * for it. Each family's hints row supplies a test for its boot loader's kind of answer and a
 * wiring checklist. diagnoseConnect tries the causes in a fixed order: silence, echo, a
 * loader-style answer, readable text, and finally noise. Received bytes are quoted in hex or as
 * text, cut to a fixed length.
 */
#include "connect_diagnosis.h"

#include <QList>
#include <array>

namespace core {

namespace {

// Received bytes shown in a diagnosis, at most.
constexpr qsizetype kShownBytes = 24;
// The most characters of readable text that are quoted in a diagnosis.
constexpr qsizetype kShownChars = 40;

constexpr char kAck = 0x79;
constexpr char kNack = 0x1F;

// Whether `received` is made of bytes of `sent`, in the order they went out (an echo may
// lose some).
bool echoed(const QByteArray& sent, const QByteArray& received) {
    // A subsequence test: "AC" against sent "ABC" finds 'A' at 0 and 'C' at 2, so it is true. "CA"
    // fails because no 'A' follows index 2.
    qsizetype at = 0;
    for (const char c : received) {
        at = sent.indexOf(c, at);
        if (at < 0) return false;
        ++at;
    }
    return true;
}

bool stm32Answer(const QByteArray& received, const QByteArray&) {
    for (const char c : received) {
        // Only the first non-zero byte decides; later bytes are not looked at.
        if (c == 0x00) continue; // a reset glitch before the answer
        return c == kAck || c == kNack;
    }
    return false;
}

// Every line is one the ISP command handler writes: "Synchronized", "OK", a return code
// or an echo of what we sent.
bool lpcAnswer(const QByteArray& received, const QByteArray& sent) {
    // False when the reply holds no non-blank line, so whitespace alone is not taken for an
    // answer.
    bool any = false;
    for (QByteArray line : received.split('\n')) {
        line = line.trimmed();
        if (line.isEmpty()) continue;
        any = true;
        bool number = true;
        for (const char c : line)
            number = number && ((c >= '0' && c <= '9') || c == '.');
        if (!number && line != "Synchronized" && line != "OK" && !sent.contains(line)) return false;
    }
    return any;
}

bool stcAnswer(const QByteArray& received, const QByteArray&) {
    // The start of a frame from the chip: 0x46 0xB9 0x68.
    return received.contains(QByteArray::fromHex("46B968"));
}

// One row per family: how its boot loader's answers look, and the checklist shown when nothing
// came back.
struct FamilyHints {
    devices::Family family;
    bool (*isAnswer)(const QByteArray& received, const QByteArray& sent);
    const char* silentHint; // what to check when nothing came back
};

const std::array kFamilies = {
    FamilyHints{devices::Family::Stm32, stm32Answer,
                "请检查：TX/RX 是否交叉连接、GND 是否相连、BOOT0 是否在复位时为高电平"
                "（BOOT1 为低）、芯片是否上电"},
    FamilyHints{devices::Family::Lpc2000, lpcAnswer,
                "请检查：TX/RX 是否交叉连接、GND 是否相连、P0.14 是否在复位时为低电平、"
                "芯片是否上电"},
    FamilyHints{devices::Family::Stc89, stcAnswer,
                "请检查：TX/RX 是否交叉连接、GND 是否相连、芯片是否上电；STC89 只在上电时进入"
                "下载程序：请给芯片断电后重新上电"},
};

const FamilyHints& hintsFor(devices::Family family) {
    for (const FamilyHints& hints : kFamilies)
        if (hints.family == family) return hints;
    // A family without a row gets the first row's test and checklist (STM32).
    return kFamilies.front();
}

// Invalid UTF-8 shows up as the replacement character and counts as not text. Control characters
// other than CR, LF and tab also count as not text. At least two letters or digits are needed, so
// "OK" passes and a lone "\r\n" does not.
bool readableText(const QByteArray& received) {
    const QString text = QString::fromUtf8(received);
    if (text.contains(QChar::ReplacementCharacter)) return false;
    int letters = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t')) continue;
        if (!c.isPrint()) return false;
        if (c.isLetterOrNumber()) ++letters;
    }
    return letters >= 2;
}

QString hexShown(const QByteArray& bytes) {
    // For 30 received bytes, only the first 24 are shown, as upper-case hex pairs split by spaces,
    // followed by " …".
    QString shown = QString::fromLatin1(bytes.left(kShownBytes).toHex(' ').toUpper());
    if (bytes.size() > kShownBytes) shown += QStringLiteral(" …");
    return shown;
}

QString textShown(const QByteArray& bytes) {
    // simplified() trims the text and collapses every run of whitespace into one space before the
    // cut at 40 characters.
    QString text = QString::fromUtf8(bytes).simplified();
    if (text.size() > kShownChars) text = text.left(kShownChars) + QStringLiteral("…");
    return text;
}

} // namespace

ConnectDiagnosis diagnoseConnect(devices::Family family, const QByteArray& sent,
                                 const QByteArray& received) {
    const FamilyHints& hints = hintsFor(family);
    if (received.isEmpty())
        return {SilenceCause::Nothing,
                QStringLiteral("诊断：芯片没有任何应答。") + QString::fromUtf8(hints.silentHint)};
    // The echo test runs before the answer test because lpcAnswer accepts lines found in `sent`,
    // so a pure echo would otherwise be taken for a wrong answer.
    if (echoed(sent, received))
        return {SilenceCause::Echo,
                QStringLiteral("诊断：收到的只是本机发出的字节（回显 %1）：TX 与 RX 连在了一起，"
                               "或线路是半双工的")
                    .arg(hexShown(received))};
    if (hints.isAnswer(received, sent))
        return {SilenceCause::WrongAnswer,
                QStringLiteral("诊断：引导程序应答了，但不是期望的应答：收到 %1")
                    .arg(hexShown(received))};
    if (readableText(received))
        return {SilenceCause::Text,
                QStringLiteral("诊断：收到可读的文本 \"%1\"：板子在运行自己的程序，而不是引导"
                               "程序；请检查启动引脚后复位")
                    .arg(textShown(received))};
    return {SilenceCause::Noise,
            QStringLiteral("诊断：收到的字节既不是文本也不是引导程序的应答（%1）：波特率不对，"
                           "或线路有干扰")
                .arg(hexShown(received))};
}

QString stcPowerCycleHint() {
    return QStringLiteral("请给芯片断电后重新上电");
}

} // namespace core
