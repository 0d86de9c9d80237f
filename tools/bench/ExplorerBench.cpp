// Times the restore explorer on a backup of 100,000 files (a folder "files" of 50,000 and 50
// folders of 1,000 each): the backup list over a history folder of 20 backups, loading the
// inventory, the tree's rows and the volume's expansion, the file list of "files", the page's
// showing as a whole (list, load, rows with the drive rescan), its first paint, and Back to an
// older backup; with the zipped inventory's size.
//
//     ExplorerBench.exe <folder holding "tree"> <history folder>
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XUser.h"
#include "Controls/GdiPlusSession.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/OrvelOrb.h"
#include "Controls/OrvelSplit.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Pages/BackupList.h"
#include "Forms/Pages/ExplorerPage.h"
#include "Forms/Pages/PageIds.h"
#include "Forms/Pages/Pages.h"
#include "Forms/Shell/ShellGlobals.h"
#include "Forms/Shell/ShellState.h"
#include "Class/JobState.h"
#include "tests/support/InventorySnapshot.h"
#include "tools/bench/BenchClock.h"

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// One saved backup and 19 copies of it. The backup list and the page are both checked against this
// number.
constexpr int kBackups = 20;

// Handles the messages already waiting and returns once the queue is empty, without waiting for
// new ones.
void Pump()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Line(const char* what, double seconds)
{
    std::printf("%-52s %10.1f ms\n", what, seconds * 1000.0);
}

// Saves the backup as a validated inventory and copies it under the names of 19 older backups;
// the newest backup's name, or empty.
std::wstring SaveBackups(XInventory& backup, const std::wstring& history)
{
    backup.MakeRunName();
    if (!backup.SaveInventory())
        return L"";
    // The first match is taken to be the file just saved, so the history folder must hold no other
    // name with this ending. The folder's path must end in a backslash, because names are appended
    // to it directly.
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((history + L"*.OBFU.zip").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return L"";
    const std::wstring saved = found.cFileName;
    FindClose(find);
    std::wstring newest = saved;
    // The last eight characters are "OBFU.zip"; replacing the first four of them gives "OBFV.zip"
    // and leaves the rest of the name alone.
    newest.replace(newest.size() - 8, 4, L"OBFV");
    if (!MoveFileW((history + saved).c_str(), (history + newest).c_str()))
        return L"";
    // "BENCH-2000-..." sorts before today's name: each copy is an older backup.
    for (int i = 1; i < kBackups; ++i) {
        wchar_t name[96];
        // The counter serves as the day, 01 to 19, so each copy has its own name and date. Copies
        // already there under these names are overwritten.
        swprintf(name, 96, L"BENCH-2000-01-%02d-00-00-00.(T).00112233445566778899AABBCCDDEEFF.OBFV.zip", i);
        if (!CopyFileW((history + newest).c_str(), (history + name).c_str(), FALSE))
            return L"";
    }
    return newest;
}

// Joins the two 32-bit halves of the size; the high one is widened before the shift, which would
// otherwise push its bits out. A file that can't be queried gives 0.
uint64_t FileSize(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Counts the folder's own files along their linked list, then adds each subfolder's count by
// recursion, so the depth of the calls follows the depth of the tree.
size_t CountFiles(const XDir* dir)
{
    size_t count = 0;
    for (const XFile* file = dir->firstFile; file != nullptr; file = file->next)
        ++count;
    for (const XDir* inner = dir->firstDir; inner != nullptr; inner = inner->next)
        count += CountFiles(inner);
    return count;
}

// Finds the first row whose text matches exactly; -1 when there is none, which the caller must
// check before using it as an index.
int RowOf(const OrvelTreeState& tree, const std::wstring& text)
{
    for (size_t i = 0; i < tree.rows.size(); ++i)
        if (tree.rows[i].text == text)
            return static_cast<int>(i);
    return -1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: ExplorerBench.exe <folder> <history folder>\n");
        return 2;
    }
    // Without buffering each figure appears as soon as it is measured, and the lines before an
    // early end are not lost.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::wstring root = argv[1];
    // Later paths are built by plain appending, so both folders get a closing backslash:
    // "D:\bench" leads to "D:\bench\tree\".
    if (root.back() != L'\\')
        root += L'\\';
    std::wstring history = argv[2];
    if (history.back() != L'\\')
        history += L'\\';
    const std::wstring tree = root + L"tree\\";
    g_User.name = "BENCH";
    g_User.repositories = {"T:\\"};
    g_User.repositoryKeys = {""};
    // SaveBackups searches this same folder for the saved inventory, and BuildBackupList reads it
    // afterwards, so both must be given one path.
    g_Environment.historyFolders = {history};
    g_Environment.currentDestination = 0;

    // The backup: the tree as one volume, saved validated with 19 older copies beside it.
    auto backup = std::make_shared<XInventory>();
    double start = Seconds();
    XDrive* volume = SnapshotFolder(*backup, tree, tree);
    if (volume == nullptr || volume->root == nullptr) {
        std::fprintf(stderr, "the backup could not be made\n");
        return 1;
    }
    const size_t files = CountFiles(volume->root);
    std::printf("backup of %zu files made in %.1f s\n", files, Seconds() - start);
    const std::wstring newest = SaveBackups(*backup, history);
    // The printed labels speak of 100,000 files, so a smaller tree is refused rather than timed
    // under a wrong label.
    if (newest.empty() || files < 100000) {
        std::fprintf(stderr, "the backups could not be saved (%zu files)\n", files);
        return 1;
    }
    // Gives up the inventory just made before the load is timed. volume belongs to it and is not
    // used from here on.
    backup.reset();
    std::printf("zipped inventory: %.1f MB\n", static_cast<double>(FileSize(history + newest)) / 1048576.0);

    // The parts one by one.
    std::vector<BackupListEntry> list;
    start = Seconds();
    BuildBackupList(list, g_Environment.historyFolders);
    Line("backup list (20 backups)", Seconds() - start);
    // Another count means that the history folder held other backups or that some were not listed,
    // and the time would not be for 20.
    if (list.size() != kBackups) {
        std::fprintf(stderr, "the backup list holds %zu backups\n", list.size());
        return 1;
    }
    auto loaded = std::make_shared<XInventory>();
    start = Seconds();
    if (!loaded->FLoadB(newest) || loaded->firstVolume == nullptr) {
        std::fprintf(stderr, "the backup could not be loaded\n");
        return 1;
    }
    Line("inventory load (100,000 files)", Seconds() - start);
    const size_t loadedFiles = loaded->firstVolume->root != nullptr ? CountFiles(loaded->firstVolume->root) : 0;
    std::printf("files in the loaded inventory: %zu\n", loadedFiles);
    // A load that dropped files would look fast, so the count has to equal that of the tree the
    // backup was made from.
    if (loadedFiles != files) {
        std::fprintf(stderr, "the loaded inventory lacks files\n");
        return 1;
    }

    // Drawing support and the control classes come before the page, since a window can only be
    // created from a class that is already registered.
    GdiPlusReady();
    RegisterOrvelButton();
    RegisterOrvelLabel();
    RegisterOrvelOrb();
    RegisterOrvelTree();
    RegisterOrvelList();
    RegisterOrvelSplit();
    // The page's parent has to be visible: a child of a hidden window is not visible itself and
    // would not be painted, leaving nothing for the paint timings.
    const HWND main = CreateWindowExW(0, L"STATIC", L"ExplorerBench", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                      700, 700, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    const HDC screen = GetDC(main);
    g_SharedDrawingContext = CreateCompatibleDC(screen);
    // The bitmap is made to match the window's context, not the new memory context, which starts
    // with a monochrome bitmap and would yield another one.
    const HBITMAP picture = CreateCompatibleBitmap(screen, 700, 700);
    const HGDIOBJ previous = SelectObject(g_SharedDrawingContext, picture);
    ReleaseDC(main, screen);
    g_MainWindow = main;

    ReplaceInventory(loaded);
    const HWND page = CreateExplorerWindow(main);
    if (page == nullptr) {
        std::fprintf(stderr, "the page could not be made\n");
        return 1;
    }
    // This refers to the tree control's own record, so the rows built below are the ones the
    // control holds.
    OrvelTreeState& rows = *TreeRecord(GetDlgItem(page, IDC_EXPLORER_TREE));
    rows.inventory = loaded;
    start = Seconds();
    BuildTreeRows(rows, false);
    Line("tree rows (no drive rescan)", Seconds() - start);
    // The volume was snapshotted under the tree's path, and its row is looked up by that same
    // text.
    const int volumeRow = RowOf(rows, tree);
    if (volumeRow < 0) {
        std::fprintf(stderr, "no row for the backed-up volume\n");
        return 1;
    }
    start = Seconds();
    ExpandTree(rows, volumeRow, RowLevel(rows.rows[static_cast<size_t>(volumeRow)].flags));
    Line("tree expansion of the volume (51 folders)", Seconds() - start);
    const HWND fileList = GetDlgItem(page, IDC_EXPLORER_LIST);
    ListRecord(fileList)->inventory = loaded;
    XDir* filesNode = nullptr;
    // Only the folders directly under the volume's root are searched, as "files" lies at the top
    // of the tree.
    for (XDir* dir = loaded->firstVolume->root->firstDir; dir != nullptr; dir = dir->next)
        if (XWString(dir->name) == L"files")
            filesNode = dir;
    start = Seconds();
    SetListFolder(fileList, tree + L"files", filesNode);
    Line("file list of \"files\" (50,000 files)", Seconds() - start);
    std::printf("file list rows: %zu\n", ListRecord(fileList)->rows.size());
    // Drops this function's own reference before the page loads a backup itself; filesNode is not
    // used after this.
    loaded.reset();

    // The page as the user meets it.
    start = Seconds();
    // ShowWindow calls the page's window procedure before it returns, so the work the page does on
    // being shown falls within the measured time.
    ShowWindow(page, SW_SHOW);
    const double shown = Seconds() - start;
    Line("page shown (backup list, load, rows with rescan)", shown);
    start = Seconds();
    InvalidateRect(page, nullptr, FALSE);
    // RDW_UPDATENOW paints before the call returns instead of leaving it to a later message, and
    // RDW_ALLCHILDREN takes in the tree and the list.
    RedrawWindow(page, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Line("first paint (cards, tree, list)", Seconds() - start);
    // Messages left over from showing the page are handled here, so that they don't fall into the
    // paint timings below.
    Pump();
    // Each part's own paint again, once all of them drew once.
    const struct {
        const char* what;
        HWND window;
    } parts[] = {{"paint of the cards", page},
                 {"paint of the tree", GetDlgItem(page, IDC_EXPLORER_TREE)},
                 {"paint of the list", fileList}};
    for (const auto& part : parts) {
        start = Seconds();
        // RDW_ALLCHILDREN is left out, unlike in the first paint, because each part is to be timed
        // for itself.
        RedrawWindow(part.window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        Line(part.what, Seconds() - start);
    }
    start = Seconds();
    // The backup one index lower is the older one, so with 19 as the current index this would show
    // 18.
    const bool back = ShowExplorerBackup(Explorer().current - 1);
    Line("Back to an older backup (load and rows)", Seconds() - start);
    // The count checks the list the page built for itself, apart from the one built directly
    // above.
    if (!back || Explorer().count != kBackups) {
        std::fprintf(stderr, "the page did not show the backups (%d)\n", Explorer().count);
        return 1;
    }
    // The page goes before its parent, and both go while the shared drawing context still exists.
    DestroyWindow(page);
    DestroyWindow(main);
    // A bitmap can't be deleted while it is selected into a context, so the earlier one is put
    // back first.
    SelectObject(g_SharedDrawingContext, previous);
    DeleteObject(picture);
    DeleteDC(g_SharedDrawingContext);
    return 0;
}
