/*
 * Formats a volume through FormatEx and judges the run by what the library told the callback.
 * FormatVolume first turns away protected volumes, then loads the library function and calls it.
 * FormatExCallback leaves the outcome in FormatFailed and g_doneReported, which FormatVolume reads
 * once the call is back. These and the failure text are reset at the start of each format, so
 * LastFormatFailure has to be read before the next one.
 */
#include "Util/Disk/FormatVolume.h"

#include "Class/BootRecordSafety.h"
#include "Class/XLog.h"
#include "Platform/FormatLayer.h"
#include "Base/VolumeQuery.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

int32_t FormatFailed = 0;

namespace {

// Set when the library sent its done report during the current format: a format that never
// reports is not taken for a success.
bool g_doneReported = false;
std::wstring g_failure;

// The root FormatEx gets: a drive letter gains its backslash; longer paths stay as given.
std::wstring FormatRoot(std::wstring path)
{
    // The path must not be empty here; FormatVolume throws before calling. "C:" has two characters
    // and becomes "C:\", while a path of five or more passes unchanged.
    if (path.back() != L'\\' && path.size() < 5)
        path.push_back(L'\\');
    return path;
}

// Returns false in every case, so a caller can hand its result straight on.
bool LogFailure(const std::wstring& root, DWORD error)
{
    g_failure = L"the format failed with error " + std::to_wstring(error);
    XLOG(LogLevelError, L"FormatVolume", L"Error Formatting %s\nError: %d\n", root.c_str(), static_cast<int>(error));
    return false;
}

} // namespace

BOOLEAN WINAPI FormatExCallback(DWORD command, DWORD subAction, PVOID information)
{
    // The command decides what information points to: a DWORD percentage, a BOOLEAN result or a
    // FormatOutputText. Reading it as another type would misread the library's memory.
    switch (command) {
    case kFormatProgress:
        printf("%d percent completed.\r", static_cast<int>(*static_cast<const DWORD*>(information)));
        break;
    case kFormatDone:
        g_doneReported = true;
        if (*static_cast<const BOOLEAN*>(information) == 0) {
            printf("FormatEx was unable to complete successfully.\n\n");
            FormatFailed = 1;
        }
        break;
    case kFormatOutput: {
        const FormatOutputText* output = static_cast<const FormatOutputText*>(information);
        if (output->text != nullptr)
            printf("%s", output->text);
        break;
    }
    default:
        break;
    }
    return TRUE;
}

bool FormatVolume(std::wstring path)
{
    FormatFailed = 0;
    g_doneReported = false;
    g_failure.clear();
    if (path.empty())
        throw std::out_of_range("FormatVolume: empty path");
    const std::wstring root = FormatRoot(path);
    // Checks the same root that is formatted below, and does so before the library is even loaded.
    const std::wstring refusal = ProtectedVolumeRefusal(root);
    if (!refusal.empty()) {
        XLOG(LogLevelError, L"FormatVolume", L"Volume %s not formatted: %s\n", root.c_str(), refusal.c_str());
        g_failure = refusal;
        return false;
    }
    DWORD error = 0;
    const FormatExFunction formatEx = LoadFmifs(error);
    if (formatEx == nullptr) {
        LogFailure(root, error);
        XLOG(LogLevelError, L"FormatVolume", L"Formatting volumes is not supported here\n");
        // Replaces the general text LogFailure has just stored, so this assignment has to come
        // after that call.
        g_failure = L"formatting volumes is not supported here (error " + std::to_wstring(error) + L")";
        return false;
    }
    // A volume that can't be queried is formatted all the same, with an empty label.
    std::wstring label;
    QueryVolumeLabel(root, label);
    std::wstring fileSystem = L"NTFS";
    // FormatEx takes pointers to writable text, so it gets copies, and root stays unchanged for
    // the messages below.
    std::wstring target = root;
    formatEx(&target[0], kFixedMedia, &fileSystem[0], &label[0], TRUE, 0, FormatExCallback);
    if (FormatFailed == 1)
        return LogFailure(root, GetLastError());
    // Reached only when no failure was reported, so this catches a run that ended without any done
    // report.
    if (!g_doneReported) {
        XLOG(LogLevelError, L"FormatVolume", L"FormatEx gave no result for %s\n", root.c_str());
        g_failure = L"the format gave no result";
        return false;
    }
    return true;
}

std::wstring LastFormatFailure()
{
    return g_failure;
}
