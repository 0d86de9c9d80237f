// Times the list and the tree on 100,000 rows: the file list of a folder of 100,000 files and the
// expansion of a folder of 100,000 subfolders, half of each deleted after the backup (so half the
// rows come from the backup alone), the first paint, 1,000 wheel rows, a full thumb drag, the
// collapse, and a session log of 100,000 entries expanded; and a bare FindFirstFileW pass over the
// same folders for the ratio.
//
//     TreeBench.exe <folder holding "files" and "dirs">
#include "Class/XEvent.h"
#include "Class/XInventory.h"
#include "Controls/List/OrvelList.h"
#include "Controls/Tree/OrvelTree.h"
#include "Controls/GdiPlusSession.h"
#include "Class/XEnvironment.h"
#include "tests/support/InventorySnapshot.h"
#include "tools/bench/BenchClock.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The folder must end in a backslash, because the wildcard is appended straight to it. Nothing is
// filtered out, so the "." and ".." entries are counted too: a folder left with 50,000 files gives
// 50,002. A folder that can't be opened counts as 0.
size_t BarePass(const std::wstring& folder)
{
    size_t count = 0;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do
        ++count;
    while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

// Removes the even-numbered entries from disk for good: f0, f2 up to f99998, or the same with d,
// which makes 50,000 names. Results are ignored, so a missing name is passed over, and
// RemoveDirectoryW takes only empty folders. A second run on the same folder would back up just
// the odd half, so each run needs a freshly filled one.
void DeleteHalf(const std::wstring& folder, bool directories)
{
    for (int i = 0; i < 100000; i += 2) {
        const std::wstring path = folder + (directories ? L"d" : L"f") + std::to_wstring(i);
        if (directories)
            RemoveDirectoryW(path.c_str());
        else
            DeleteFileW(path.c_str());
    }
}

// Handles what is already queued and returns as soon as the queue is empty; it never waits for a
// message.
void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// UpdateWindow sends WM_PAINT directly and returns after it is handled, so the time covers the
// whole paint. It sends nothing when no area is invalid, hence the InvalidateRect before it.
double TimePaint(HWND window)
{
    InvalidateRect(window, nullptr, FALSE);
    const double start = Seconds();
    UpdateWindow(window);
    return Seconds() - start;
}

// Both in seconds per wheel message; Line turns them into milliseconds.
struct WheelTimes {
    double mean;
    double worst;
};

// Each message is sent, not posted, so its handler has finished when the clock is read. Painting
// that the handler leaves pending is outside these figures unless it is done during a later send;
// Pump clears the rest afterwards. The mean divides by rows, which must be above 0.
WheelTimes TimeWheel(HWND window, int rows)
{
    double total = 0.0;
    double worst = 0.0;
    for (int i = 0; i < rows; ++i) {
        const double start = Seconds();
        // The high word holds the wheel movement; a negative delta is one notch toward the user,
        // which scrolls down.
        SendMessageW(window, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(50, 50));
        const double took = Seconds() - start;
        total += took;
        worst = std::max(worst, took);
    }
    Pump();
    return WheelTimes{total / rows, worst};
}

// Presses the thumb and drags it in 2-pixel steps to the bottom.
double TimeThumbDrag(HWND window, RowViewState& view)
{
    // Finishes pending painting before the clock starts, so that it isn't charged to the drag.
    UpdateWindow(window);
    RECT client;
    GetClientRect(window, &client);
    // The press has to land on the thumb: 8 pixels in from the right edge, at the middle of the
    // thumb's height.
    const int x = client.right - 8;
    int y = (view.thumb.top + view.thumb.bottom) / 2;
    const double start = Seconds();
    SendMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    // Runs 40 pixels past the client area so that the drag reaches the very end. From y = 20 with
    // a bottom of 580 that is 300 moves, 20 to 618. Sent moves are all handled, whereas queued
    // mouse moves would be merged.
    for (; y < client.bottom + 40; y += 2)
        SendMessageW(window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(window, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    // Still inside the timing, so the last position's painting counts.
    UpdateWindow(window);
    return Seconds() - start;
}

void Line(const char* what, double seconds)
{
    std::printf("%-44s %10.1f ms\n", what, seconds * 1000.0);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: TreeBench.exe <folder>\n");
        return 2;
    }
    // Each line as it is measured, whatever happens after it.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::wstring root = argv[1];
    if (root.back() != L'\\')
        root += L'\\';
    const std::wstring files = root + L"files\\";
    const std::wstring dirs = root + L"dirs\\";
    GdiPlusReady();
    RegisterOrvelTree();
    RegisterOrvelList();

    // The backup: both folders as they are, then half of each deleted.
    auto backup = std::make_shared<XInventory>();
    const double snapStart = Seconds();
    XDrive* volume = SnapshotFolder(*backup, root, root);
    // Checked before anything is deleted, so a failed backup leaves both folders untouched.
    if (volume == nullptr) {
        std::fprintf(stderr, "the backup could not be made\n");
        return 1;
    }
    std::printf("backup of %ls made in %.1f s\n", root.c_str(), Seconds() - snapStart);
    DeleteHalf(files, false);
    DeleteHalf(dirs, true);
    XDir* filesNode = nullptr;
    for (XDir* dir = volume->root->firstDir; dir != nullptr; dir = dir->next) {
        if (XWString(dir->name) == L"files")
            filesNode = dir;
    }

    const HWND frame = CreateWindowExW(0, L"STATIC", L"TreeBench", WS_POPUP | WS_VISIBLE, 0, 0, 700, 600, nullptr,
                                       nullptr, GetModuleHandleW(nullptr), nullptr);
    // Runs after the deletion, so it lists only the remaining half, while the list and the tree
    // also show the deleted entries.
    double bare = Seconds();
    const size_t bareFiles = BarePass(files);
    const size_t bareDirs = BarePass(dirs);
    bare = Seconds() - bare;
    std::printf("bare FindFirstFileW pass: %zu + %zu entries\n", bareFiles, bareDirs);
    Line("bare listing of both folders", bare);

    // The file list.
    const HWND list = CreateOrvelList(frame, 6017, RECT{350, 0, 340, 580}, L"Files", 0, 0, {}, nullptr, 0);
    ListRecord(list)->inventory = backup;
    double start = Seconds();
    SetListFolder(list, files, filesNode);
    const double fill = Seconds() - start;
    std::printf("list rows: %zu\n", ListRecord(list)->rows.size());
    Line("list fill (100,000 files, half deleted)", fill);
    Line("list first paint", TimePaint(list));
    const WheelTimes listWheel = TimeWheel(list, 1000);
    Line("list wheel row, mean", listWheel.mean);
    Line("list wheel row, worst", listWheel.worst);
    Line("list full thumb drag", TimeThumbDrag(list, *ListRecord(list)));

    // The tree.
    const HWND tree = CreateOrvelTree(frame, 6016, RECT{0, 0, 340, 580}, 0, 0, TREE_RESTORE_VIEW, nullptr);
    OrvelTreeState& state = *TreeRecord(tree);
    state.inventory = backup;
    state.roots = {root};
    BuildTreeRows(tree, false);
    ExpandTree(state, 0, 0);
    int dirsRow = -1;
    for (size_t i = 0; i < state.rows.size(); ++i) {
        if (state.rows[i].text == L"dirs")
            dirsRow = static_cast<int>(i);
    }
    start = Seconds();
    ExpandTree(state, dirsRow, 1);
    const double expansion = Seconds() - start;
    std::printf("tree rows: %zu\n", state.rows.size());
    Line("tree expansion (100,000 folders, half deleted)", expansion);
    Line("tree first paint", TimePaint(tree));
    const WheelTimes treeWheel = TimeWheel(tree, 1000);
    Line("tree wheel row, mean", treeWheel.mean);
    Line("tree wheel row, worst", treeWheel.worst);
    Line("tree full thumb drag", TimeThumbDrag(tree, state));
    start = Seconds();
    CollapseTreeRow(state, dirsRow);
    // Leaves out the repaint, which gets its own figure on the next line.
    Line("tree collapse", Seconds() - start);
    Line("tree paint after collapse", TimePaint(tree));

    // A session log of 100,000 entries, filled in memory.
    const std::wstring logs = root + L"logs";
    CreateDirectoryW(logs.c_str(), nullptr);
    // CREATE_ALWAYS empties a log left by an earlier run. The file stays empty, since the entries
    // are put in memory below.
    const HANDLE made = CreateFileW((logs + L"\\Orvel-2010-05-13-09-00-00-Finished.log").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(made);
    g_Environment.appLogFolder = logs;
    const HWND logTree = CreateOrvelTree(frame, 7001, RECT{0, 0, 340, 580}, 0, 0, TREE_SESSION_LOGS, nullptr);
    BuildTreeRows(logTree, false);
    SessionLogEntry& entry = g_Event.SessionLogs().at(0);
    // The three vectors are parallel: index i in each describes the same entry, so they must grow
    // together.
    for (int i = 0; i < 100000; ++i) {
        entry.titles.push_back(L"Program Started");
        entry.messages.push_back(L"Entry " + std::to_wstring(i));
        entry.depths.push_back(1);
    }
    entry.loaded = 1;
    start = Seconds();
    ExpandTreeLog(*TreeRecord(logTree), 0, 0);
    Line("session log expansion (100,000 entries)", Seconds() - start);

    // The bare time covers both folders, so half of it stands for one: a fill of 0.9 s against 0.2
    // s gives 9.0. The 1e-9 floor avoids dividing by zero.
    std::printf("ratio list fill / bare listing of its folder: %.1f\n", fill / std::max(bare / 2, 1e-9));
    std::printf("ratio tree expansion / bare listing of its folder: %.1f\n", expansion / std::max(bare / 2, 1e-9));
    DestroyWindow(frame);
    return 0;
}
