// The family rules of the command line: an option is taken when some series the device may
// turn out to be can serve it ("stc" may be any STC series), refused with its reason when
// none can; and the fastest rate each device is driven at.

#include "family_capabilities.h"
#include "options.h"

#include <gtest/gtest.h>

namespace {

// One command line to check: the device, an option string split on spaces, and the exact refusal
// text expected.
struct Rule {
    const char* device;
    const char* option;
    const char* refusal; // nullptr: taken
};

class FamilyRules : public testing::TestWithParam<Rule> {};

TEST_P(FamilyRules, TakeOrRefuse) {
    const Rule& rule = GetParam();
    QStringList line = {QStringLiteral("--device"), QString::fromUtf8(rule.device),
                        QStringLiteral("--port"), QStringLiteral("p")};
    line << QString::fromUtf8(rule.option).split(QLatin1Char(' '));
    // A file argument is appended, except on lines with --read or --erase-only, which the test
    // leaves without one.
    if (!line.contains(QLatin1String("--read")) && !line.contains(QLatin1String("--erase-only")))
        line << QStringLiteral("f.hex");
    const cli::ParseResult result = cli::parseArguments(line);
    if (!rule.refusal) {
        EXPECT_TRUE(result.ok()) << result.error.toStdString();
        return;
    }
    // The refusal is compared word for word, so any change to a message must be made here too.
    EXPECT_EQ(result.error.toStdString(), rule.refusal);
}

// Mixes family names ("stc", "lpc", "stm32") with specific parts. A family name is accepted when
// any of its series can serve the option, and refused with a family-wide reason otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cli, FamilyRules,
    testing::Values(
        Rule{"stc", "--clock 24", nullptr}, Rule{"stc", "--eeprom e.bin", nullptr},
        Rule{"stc", "--6t", nullptr}, Rule{"stc", "--12t", nullptr},
        Rule{"STC15W4K56S4", "--clock 24", nullptr},
        Rule{"STC8A8K64S4A12", "--eeprom e.bin", nullptr},
        Rule{"STC12C5A60S2", "--eeprom e.bin", nullptr},
        Rule{"STC12C5A60S2", "--clock 24",
             "--clock applies to the STC15 and STC8, whose RC oscillator is trimmed"},
        Rule{"STC89C52RC", "--eeprom e.bin",
             "--eeprom applies to STC12, STC15 and STC8 devices only"},
        Rule{"STC15W4K56S4", "--12t", "--6t and --12t apply to STC89 devices only"},
        Rule{"stc", "--go", "--go: the STC boot loaders have no Go command"},
        Rule{"STC15W4K56S4", "--go", "--go: the STC15 boot loader has no Go command"},
        Rule{"STC89C52RC", "--go", "--go: the STC89 boot loader has no Go command"},
        Rule{"stc", "--read out.bin", "--read: the STC boot loaders offer no way to do that"},
        Rule{"STC12C5A60S2", "--erase-only",
             "--erase-only: the STC12 boot loader offers no way to do that"},
        Rule{"stc", "--verify",
             "--verify: the STC89 boot loader cannot read its flash back, so nothing could "
             "be compared"},
        Rule{"LPC2138", "--go", nullptr}, Rule{"LPC2138", "--verify", nullptr},
        Rule{"lpc", "--wait-factor 2", nullptr}, Rule{"stm32", "--unprotect", nullptr},
        Rule{"stm32", "--wait-factor 2", "--wait-factor applies to LPC2000 devices only"},
        Rule{"LPC1768", "--unprotect", "--unprotect applies to STM32 devices only"},
        Rule{"stc", "--start 0x08004000", "--start applies to STM32 devices only"}));

TEST(FamilyCapabilities, FastestRatePerDevice) {
    const struct {
        const char* device;
        // For example, LPC2138 and "lpc" are capped at 57600, LPC1768 at 115200, and the STM32 and
        // STC entries have no cap.
        std::uint32_t fastest; // 0: no limit of the family
    } cases[] = {{"LPC2138", 57600}, {"lpc", 57600},    {"LPC1768", 115200},
                 {"stm32", 0},       {"STC89C52RC", 0}, {"stc", 0}};
    for (const auto& c : cases) {
        // The short forms -d and -p are used, so parsing them is checked as well.
        const cli::ParseResult parsed = cli::parseArguments(
            {QStringLiteral("-d"), QString::fromUtf8(c.device), QStringLiteral("-p"),
             QStringLiteral("p"), QStringLiteral("f.hex")});
        ASSERT_TRUE(parsed.ok()) << c.device << ": " << parsed.error.toStdString();
        EXPECT_EQ(core::fastestBaudFor(parsed.options.device), c.fastest) << c.device;
    }
}

} // namespace
