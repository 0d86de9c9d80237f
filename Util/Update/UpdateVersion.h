#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One program version as the update list names it ("Orvel.3.00.005.R64.zip") or as the running
// program states it ("Version 3.00.003.R64"). A plain value; any thread.
struct UpdateVersion {
    std::string text;               // the line without its last character
    std::vector<std::string> parts; // the dot-separated parts of the whole line
    int32_t number = 0;             // major x 100,000 + minor x 1,000 + build
    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
    uint8_t is64 = 0;               // "64" at index 1 of the suffix
    uint8_t release = 0;            // the suffix does not begin with "B"

    // Fills this from one line. False (and `why` says so) when the line has too few parts for a
    // version or a number that does not fit: such a line names no version.
    bool Parse(const std::string& line, std::string* why = nullptr);
};

// Picks the update to install from the list lines (the last line is never a version): the first
// line, in list order, for the same processor width with a greater number that is a release, or,
// with `betas`, a beta or a release. -1 when none. `log` receives the lines a choice is logged with.
int ChooseUpdate(const std::vector<std::string>& lines, const UpdateVersion& running, bool betas,
                 const std::function<void(const std::string&)>& log);
