/*
 * Decides from the arguments alone whether the program answers on the terminal instead of opening
 * the window. Help and version win wherever they stand, even after an unknown option. Only after
 * that is any other argument with two leading dashes refused, on standard error with exit code 2.
 */
#include "command_line_answer.h"

#ifndef MCU_ISP_VERSION
// The version shown when the build defines none.
#define MCU_ISP_VERSION "unknown"
#endif

namespace {

const char* const kHelp =
    "Usage: mcu-isp [--help | --version]\n"
    "\n"
    "Opens the window 单片机自动下载软件: downloads a raw binary or Intel HEX file\n"
    "into an NXP LPC, STM32 or STC 8051 chip through its serial boot loader, and is a\n"
    "serial debugging assistant. Everything is chosen in the window and kept in the\n"
    "settings file (~/.config/Velmorix/). The window needs a graphical display.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Without a display, program a chip from the command line with mcu-flash(1).\n";

} // namespace

std::optional<CommandLineAnswer> answerCommandLine(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        // The first match wins: "--version --help" prints the version.
        if (argument == "--help" || argument == "-h") return CommandLineAnswer{kHelp};
        if (argument == "--version")
            return CommandLineAnswer{std::string("mcu-isp ") + MCU_ISP_VERSION + "\n"};
    }
    for (const std::string& argument : arguments) {
        // Qt's own options (one dash, as -platform offscreen) stay Qt's.
        if (argument.size() > 2 && argument.compare(0, 2, "--") == 0)
            return CommandLineAnswer{
                "mcu-isp: unknown option " + argument + "\nTry 'mcu-isp --help'.\n", true, 2};
    }
    return std::nullopt;
}
