#pragma once
// What mcu-flash's exit status means, for build scripts and test benches.

namespace cli {

enum ExitCode : int {
    kExitProgrammed = 0, // every board took the image
    kExitChipFailed = 1, // a chip refused, answered wrongly or went silent
    kExitUsage = 2,      // bad options, an unknown device, a family not offered here, a bad file
    kExitPort = 3,       // a port or the production record could not be opened, or a port vanished
    kExitVerifyFailed = 4, // the image was written, but the read-back found a differing byte
    // Every board programmed, but a row of the production record could not be completed.
    // Any board's own failure outranks it: 5 is the last word before 0.
    kExitNotRecorded = 5,
    kExitInterruptedBase = 128, // plus the signal's number: 130 Ctrl-C, 143 termination
};

} // namespace cli
