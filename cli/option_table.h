#pragma once
// Every option of mcu-flash in one row: its names, its value, whether it may be given twice,
// which families take it, its line in --help, how it is read and how it fills the download
// request. The parser, the family checks, --help and the manual page's test read this table.

#include "family_capabilities.h"
#include "options.h"

#include <QString>
#include <QStringView>
#include <span>

namespace cli {

// What the line has said so far; each option's reader adds to it.
struct LineSoFar {
    Options options;
    QString deviceName;
};

struct OptionRow {
    const char* longName;  // "--device"
    const char* shortName; // "-d"; nullptr when none
    const char* valueName; // "NAME", "pulse|none"; nullptr for an option that takes no value
    bool onceOnly;         // a second one is refused, not taken over the first
    // The family rule: some series the device may be must be able to do this; nullptr when
    // every family takes the option.
    bool core::FamilyCapabilities::*needs;
    // The --help line, wrapped at 80 columns; a '\n' breaks it where it reads better.
    // nullptr: the row is listed with the row before it ("--6t, --12t").
    const char* help;
    // Reads the option into the line; the text says why the value is refused.
    QString (*read)(const QString& value, LineSoFar& line);
    // Puts what the option asked for into the request; nullptr when it has no part there.
    void (*fill)(const Options& options, core::DownloadRequest& request);
    // Says why a device none of whose series can serve the option refuses it; nullptr: the
    // plain "--NAME applies to SERIES devices only".
    QString (*refusal)(const devices::Device* device);
};

std::span<const OptionRow> optionTable();

// The row of `name`, a long or a short name; nullptr when none.
const OptionRow* findOption(const QString& name);

// The names --help lists a row under: "-d, --device NAME", "--6t, --12t". Empty for a row
// listed with the row before it.
QString optionLabel(const OptionRow& row);

// The help line of a row as one paragraph (line breaks as blanks); empty for a row listed
// with the row before it.
QString optionHelp(const OptionRow& row);

// The series that take an option, as its texts name them ("STM32, LPC2000"); empty when
// every family takes it.
QString optionFamilies(const OptionRow& row);

// Why `device` refuses the option of `row`; empty when some series it may be takes it.
QString familyRefusal(const OptionRow& row, const devices::Device* device);

// The option part of --help: each row's label and help, wrapped within 80 columns.
QString optionHelpText();

} // namespace cli
