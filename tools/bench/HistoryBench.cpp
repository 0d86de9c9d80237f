// Times the history folders' protection on 10,000 files (or N): an open folder protected where it
// stands, and the run's one look at the entries of a folder already protected, with every file
// kept (what each start of the program adds) and with every file open (what an earlier version's
// copies left). Each folder is made afresh in the given folder, its files of 4 KiB.
//
//     HistoryBench.exe <folder> [N]
#include "Base/AdminOnlyAccess.h"
#include "Base/LinkCheck.h"
#include "Base/ScopedHandle.h"
#include "Class/HistoryProtect.h"
#include "tools/bench/BenchClock.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool MakeFiles(const std::wstring& folder, int count, bool kept)
{
    const std::string bytes(4096, 'i');
    for (int i = 0; i < count; ++i) {
        const std::wstring path = folder + L"\\Orvel-" + std::to_wstring(100000 + i) + L"-1V.zip";
        SECURITY_ATTRIBUTES attributes = AdminOnlyAttributes(path);
        const ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, kept ? &attributes : nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file || !WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return false;
    }
    return true;
}

// One timed protection of `folder`; false when it did not end done.
bool Time(const char* what, const std::wstring& folder, bool keptFolder, int count)
{
    const ScopedHandle handle = OpenEntryItself(folder, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES |
                                                            FILE_LIST_DIRECTORY);
    const std::wstring final = handle ? FinalPathOf(handle.Get()) : std::wstring();
    if (final.empty())
        return false;
    const double start = Seconds();
    const InPlaceProtection outcome = keptFolder ? ProtectEntriesOfKeptFolder(folder, handle.Get(), final)
                                                 : ProtectInPlace(folder, handle.Get(), final);
    const double seconds = Seconds() - start;
    std::printf("%-44s %6d files  %7.2f s  %6.1f us a file%s\n", what, count, seconds, seconds * 1e6 / count,
                outcome.done ? "" : "  (failed)");
    return outcome.done;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: HistoryBench.exe <folder> [N]\n");
        return 2;
    }
    const std::wstring root = argv[1];
    const int count = argc > 2 ? std::wcstol(argv[2], nullptr, 10) : 10000;
    const std::wstring open = root + L"\\open";
    const std::wstring kept = root + L"\\kept";
    const std::wstring keptOpen = root + L"\\kept-open-files";
    if (!CreateDirectoryW(open.c_str(), nullptr) || !MakeFiles(open, count, false) ||
        !CreateAdminOnlyFolder(kept) || !MakeFiles(kept, count, true) || !CreateAdminOnlyFolder(keptOpen) ||
        !MakeFiles(keptOpen, count, false)) {
        std::fprintf(stderr, "HistoryBench: the folders could not be made in %ls\n", root.c_str());
        return 1;
    }
    bool done = Time("an open folder, protected where it stands", open, false, count);
    done = Time("a protected folder, every file kept", kept, true, count) && done;
    done = Time("a protected folder, every file open", keptOpen, true, count) && done;
    done = Time("the same folder again, every file kept now", keptOpen, true, count) && done;
    return done ? 0 : 1;
}
