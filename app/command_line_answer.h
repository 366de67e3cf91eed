#pragma once
// What the program answers on the command line before it needs a display: the window takes
// no options, but `--help` and `--version` are asked of every program, often where there is
// no display at all (over SSH, in a package check).

#include <optional>
#include <string>
#include <vector>

struct CommandLineAnswer {
    std::string text;
    bool toStandardError = false;
    int exitCode = 0;
};

// The answer to `arguments` (the program's name left out); nothing when the window should
// open. Arguments Qt itself takes (-platform, -style, ...) open the window as before.
std::optional<CommandLineAnswer> answerCommandLine(const std::vector<std::string>& arguments);
