// Every download against its simulated chip at wire speed, printed as one Markdown table:
//
//   build/bench/downloads/downloads [stm32|stm32f4|lpc|stc|stc15|network]
//
// (a family name runs that family's rows only; stm32f4 the STM32F407 row alone, stc15 the
// STC15W4K56S4 rows alone; network the STM32F10x row on the local pty and through ser2net,
// with the ratios between them)
//
// elapsed: from the click on "下载" to the end of the download. wire time: the bytes of the
// busier direction at the line rate (plus, in the rows with flash times, the time the chip
// spends erasing and programming). ratio: elapsed / that reference. CPU share: processor
// time of the program (the simulator's thread left out) over the elapsed time, in percent
// of one core.

#include "bench_run.h"
#include "test_support.h"

#include <QApplication>
#include <QTextStream>

namespace {

QString cell(const bench::Row& r, int column) {
    switch (column) {
    case 0:
        return r.download + (r.ok ? QString() : QStringLiteral(" (FAILED)"));
    case 1:
        return r.image;
    case 2:
        return QString::number(r.baud);
    case 3:
        return QStringLiteral("%1 s").arg(r.elapsedS, 0, 'f', 2);
    case 4:
        return r.chipS > 0
                   ? QStringLiteral("%1 + %2 s").arg(r.wireS, 0, 'f', 2).arg(r.chipS, 0, 'f', 2)
                   : QStringLiteral("%1 s").arg(r.wireS, 0, 'f', 2);
    case 5:
        return QString::number(r.elapsedS / (r.wireS + r.chipS), 'f', 3);
    default:
        return QStringLiteral("%1 %").arg(100.0 * r.cpuS / r.elapsedS, 0, 'f', 1);
    }
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    testing_support::PrivateConfigHome home;
    QApplication app(argc, argv);
    testing_support::RecordingDialogs dialogs;

    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    auto wanted = [&](const char* family) { return only.isEmpty() || only == family; };
    std::vector<bench::Row> rows;
    for (bool flashTimes : {false, true}) {
        auto mark = [&](bench::Row r) {
            if (flashTimes) r.download += QStringLiteral(", flash times");
            rows.push_back(r);
        };
        if (wanted("stm32")) mark(bench::runStm32(flashTimes));
        if (flashTimes && (wanted("stm32") || only == QLatin1String("stm32f4")))
            mark(bench::runStm32F4());
        if (wanted("lpc")) {
            mark(bench::runLpc(1, flashTimes));
            mark(bench::runLpc(5, flashTimes));
        }
        if (wanted("stc")) {
            for (const bench::Row& r : bench::runStc(flashTimes))
                mark(r);
        }
        if (wanted("stc") || only == QLatin1String("stc15")) {
            for (const bench::Row& r : bench::runStc15(flashTimes))
                mark(r);
        }
    }

    // The network rows: the STM32F10x row through ser2net, against the local row of this run.
    const bool network = only.isEmpty() || only == QLatin1String("network");
    if (network && !wanted("stm32")) rows.push_back(bench::runStm32(false));
    const double localS = rows.empty() ? 0 : rows.front().elapsedS;
    QStringList ratios;
    if (network) {
        for (const bool charDelay : {false, true}) {
            bench::Row r = bench::runStm32Network(charDelay);
            if (r.ok && localS > 0)
                ratios << QStringLiteral("%1 / local pty: %2")
                              .arg(r.download)
                              .arg(r.elapsedS / localS, 0, 'f', 3);
            rows.push_back(r);
        }
    }

    static const char* const kHeads[] = {"download",  "image", "line rate", "elapsed",
                                         "wire time", "ratio", "CPU share"};
    QTextStream out(stdout);
    out << "|";
    for (const char* h : kHeads)
        out << " " << h << " |";
    out << "\n|";
    for (int c = 0; c < 7; ++c)
        out << (c < 2 ? "---|" : "---:|");
    out << "\n";
    bool allOk = true;
    for (const bench::Row& r : rows) {
        out << "|";
        for (int c = 0; c < 7; ++c)
            out << " " << cell(r, c) << " |";
        out << "\n";
        allOk = allOk && r.ok;
    }
    for (const QString& ratio : ratios)
        out << "\n" << ratio;
    if (!ratios.isEmpty()) out << "\n";
    return allOk ? 0 : 1;
}
