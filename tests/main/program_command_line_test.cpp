// The program itself asked for help or its version where there is no display: it answers
// and exits, instead of aborting on the missing display; an unknown option is a usage error.

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

// The defaults, −1 and CrashExit, are what a caller sees when the program did not finish in time,
// since runWithoutDisplay then returns them untouched.
struct ProgramRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

ProgramRun runWithoutDisplay(const QStringList& arguments) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removing these three variables leaves the child no display to connect to and no platform
    // chosen for it.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(MCU_ISP_PROGRAM), arguments);
    ProgramRun run;
    // After 20 s the process is killed and waited on, so no child outlives the test.
    if (!program.waitForFinished(20000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.exitCode = program.exitCode();
    run.status = program.exitStatus();
    run.out = QString::fromUtf8(program.readAllStandardOutput());
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

// Columns on a terminal: the CJK characters take two.
int columns(const QString& line) {
    int width = 0;
    for (const QChar c : line)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

TEST(ProgramCommandLine, HelpAndVersionNeedNoDisplay) {
    struct C {
        const char* argument;
        const char* startsWith;
    };
    for (const C c :
         {C{"--help", "Usage: mcu-isp"}, C{"-h", "Usage: mcu-isp"}, C{"--version", "mcu-isp 1."}}) {
        SCOPED_TRACE(c.argument);
        const ProgramRun run = runWithoutDisplay({QString::fromLatin1(c.argument)});
        // Help and version must exit normally with code 0, print only on standard output and start
        // with the expected text.
        EXPECT_EQ(run.status, QProcess::NormalExit);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(QString::fromLatin1(c.startsWith))) << run.out.toStdString();
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
        // Every line of the output must fit an 80-column terminal, measured with columns.
        for (const QString& line : run.out.split(QLatin1Char('\n')))
            EXPECT_LE(columns(line), 80) << line.toStdString();
    }
}

TEST(ProgramCommandLine, AnUnknownOptionIsAUsageError) {
    const ProgramRun run = runWithoutDisplay({QStringLiteral("--frobnicate")});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    // Exit code 2 marks a usage error; standard output stays empty and the message on standard
    // error names the bad option.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains(QStringLiteral("--frobnicate"))) << run.err.toStdString();
}

} // namespace
