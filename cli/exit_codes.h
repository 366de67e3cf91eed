#pragma once
// What mcu-flash's exit status means, for build scripts and test benches.

namespace cli {

enum ExitCode : int {
    kExitProgrammed = 0,   // every board took the image
    kExitChipFailed = 1,   // a chip refused, answered wrongly or went silent
    kExitUsage = 2,        // bad options, an unknown device, a family not offered here, a bad file
    kExitPort = 3,         // a port could not be opened, or vanished during the download
    kExitVerifyFailed = 4, // the image was written, but the read-back found a differing byte
    kExitInterruptedBase = 128, // plus the signal's number: 130 Ctrl-C, 143 termination
};

} // namespace cli
