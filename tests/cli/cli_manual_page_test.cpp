// The manual page of mcu-flash against its option table: every option, in the table's
// order, with the names, short forms and value names --help shows, and a description that
// begins with its --help line; and the series each page names.

#include "device_table.h"
#include "family_capabilities.h"
#include "option_table.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

QString readPage(const char* path) {
    QFile file(QString::fromUtf8(path));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    return QString::fromUtf8(file.readAll());
}

// The words a roff text or macro argument stands for, without fonts and escapes.
QString plainText(QString text) {
    static const struct {
        const char* escape;
        const char* plain;
    } kEscapes[] = {{"\\-", "-"}, {"\\(lq", "\""}, {"\\(rq", "\""}, {"\\(em", "—"}, {"\\(+-", "±"},
                    {"\\fR", ""}, {"\\fB", ""},    {"\\fI", ""},    {"\\&", ""},    {"\\e", "\\"}};
    for (const auto& e : kEscapes)
        text.replace(QString::fromUtf8(e.escape), QString::fromUtf8(e.plain));
    return text;
}

// The arguments of a macro line: blank-separated, a double-quoted one may hold blanks.
QStringList macroArguments(const QString& rest) {
    QStringList arguments;
    static const QRegularExpression argument(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
    for (auto it = argument.globalMatch(rest); it.hasNext();) {
        const auto match = it.next();
        arguments << (match.capturedStart(1) >= 0 ? match.captured(1) : match.captured(2));
    }
    return arguments;
}

// One roff line as the reader sees it. The font macros .B and .I set their arguments apart;
// the alternating ones (.BR, .BI, .RB, ...) run them together.
QString lineText(const QString& line) {
    if (!line.startsWith(QLatin1Char('.'))) return plainText(line);
    const QString macro = line.section(QLatin1Char(' '), 0, 0);
    const QStringList arguments = macroArguments(line.section(QLatin1Char(' '), 1));
    if (macro == QLatin1String(".B") || macro == QLatin1String(".I"))
        return plainText(arguments.join(QLatin1Char(' ')));
    static const QRegularExpression alternating(QStringLiteral("^\\.[BIR][BIR]$"));
    if (alternating.match(macro).hasMatch()) return plainText(arguments.join(QString()));
    return {};
}

struct PageOption {
    QString label;
    QString description; // its blanks made single
};

// The .TP entries of the OPTIONS section: the line after .TP, and the text up to the next
// paragraph macro.
std::vector<PageOption> pageOptions(const QString& page) {
    std::vector<PageOption> options;
    bool inOptions = false;
    PageOption* current = nullptr;
    bool labelNext = false;
    QStringList description;
    auto close = [&] {
        if (current) current->description = description.join(QLatin1Char(' ')).simplified();
        current = nullptr;
        description.clear();
    };
    for (const QString& line : page.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".SH"))) {
            close();
            inOptions = line == QLatin1String(".SH OPTIONS");
            continue;
        }
        if (!inOptions) continue;
        if (line == QLatin1String(".TP")) {
            close();
            labelNext = true;
        } else if (line.startsWith(QLatin1String(".PP")) || line.startsWith(QLatin1String(".IP"))) {
            close();
        } else if (labelNext) {
            options.push_back({lineText(line).simplified(), {}});
            current = &options.back();
            labelNext = false;
        } else if (current) {
            description << lineText(line);
        }
    }
    close();
    return options;
}

QString pageText(const QString& page) {
    QStringList words;
    for (const QString& line : page.split(QLatin1Char('\n')))
        words << lineText(line);
    return words.join(QLatin1Char(' ')).simplified();
}

bool namesWord(const QString& text, const QString& word) {
    return text.contains(QRegularExpression(QStringLiteral("(^|[^A-Za-z0-9])%1($|[^A-Za-z0-9])")
                                                .arg(QRegularExpression::escape(word))));
}

TEST(ManualPage, ListsEveryOptionOfTheTableWithItsHelpLine) {
    const std::vector<PageOption> page = pageOptions(readPage(MCU_FLASH_MANUAL));
    std::vector<const cli::OptionRow*> listed;
    for (const cli::OptionRow& row : cli::optionTable())
        if (row.help) listed.push_back(&row);
    ASSERT_EQ(page.size(), listed.size()) << "options in the page and in the table";
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const cli::OptionRow& row = *listed[i];
        SCOPED_TRACE(row.longName);
        // Names, short forms and value names, in the table's order.
        EXPECT_EQ(page[i].label.toStdString(), cli::optionLabel(row).toStdString());
        const QString help = cli::optionHelp(row).simplified();
        EXPECT_TRUE(page[i].description.startsWith(help))
            << "page:  " << page[i].description.toStdString() << "\nhelp:  " << help.toStdString();
    }
}

// The series a help line names are the series the table lets take the option: none more,
// none fewer. The page's description begins with that line.
TEST(ManualPage, HelpLinesNameTheFamiliesThatTakeTheOption) {
    int checked = 0;
    for (const cli::OptionRow& row : cli::optionTable()) {
        if (!row.needs) continue;
        SCOPED_TRACE(row.longName);
        const cli::OptionRow* described = &row;
        while (!described->help)
            --described; // "--12t" is described with "--6t"
        const QString help = cli::optionHelp(*described);
        const QStringList families =
            cli::optionFamilies(row).split(QStringLiteral(", "), Qt::SkipEmptyParts);
        EXPECT_FALSE(families.isEmpty());
        for (const core::FamilyCapabilities& series : core::familyCapabilities()) {
            const QString name = QString::fromLatin1(series.name);
            EXPECT_EQ(namesWord(help, name), families.contains(name))
                << name.toStdString() << " in \"" << help.toStdString() << "\"";
        }
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

TEST(ManualPage, NameEveryStcChipTheWindowAndTheCommandLineTake) {
    const QString flashPage = pageText(readPage(MCU_FLASH_MANUAL));
    const QString windowPage = pageText(readPage(MCU_ISP_MANUAL));
    for (const devices::Device& device : devices::deviceTable()) {
        if (device.family != devices::Family::Stc89 || !device.stcModel) continue;
        EXPECT_TRUE(namesWord(windowPage, device.displayName())) << device.name;
        EXPECT_TRUE(namesWord(flashPage, device.displayName())) << device.name;
    }
    for (const char* series : {"STC89", "STC12", "STC15", "STC8"}) {
        EXPECT_TRUE(namesWord(windowPage, QLatin1String(series))) << series;
        EXPECT_TRUE(namesWord(flashPage, QLatin1String(series))) << series;
    }
    EXPECT_TRUE(flashPage.contains(QLatin1String("--device stc"))) << "the \"stc\" word";
}

} // namespace
