// The custom-exclusion kind of the choose dialog: one row of the exclusion table, added when the
// dialog opens and written by its two fields while it is open.
#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Class/XEnvironment.h"
#include "Class/XExclusion.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Controls/List/OrvelList.h"
#include "Controls/OrvelSplit.h"
#include "Controls/Tree/OrvelTree.h"
#include "Forms/Dialogs/RefreshHome.h"
#include "Class/JobState.h"
#include "Base/Progress.h"
#include "Base/ScopedHandle.h"

#include <algorithm>

namespace {

constexpr size_t kExcludesFileLimit = 64u << 20;

// The user's rules and "Excludes.cfg" as they were when the dialog opened. The file is written
// again at each save (a fresh archive each time), so a cancelled dialog puts the very bytes back
// once the table holds the same rules again.
class ExclusionsBefore {
public:
    explicit ExclusionsBefore(const XExclusion& table)
        : path_(WorkingDirectory() + L"\\Excludes.cfg"), rules_(Rules(table))
    {
        ReadBytes();
    }

    void PutBackFileIfSame(const XExclusion& table) const
    {
        if (WorkingDirectory().empty() || file_ == File::Unknown || Rules(table) != rules_)
            return;
        if (file_ == File::Missing) {
            DeleteFileW(path_.c_str());
            return;
        }
        const std::wstring temporary = path_ + L".new";
        {
            ScopedHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD written = 0;
            if (!file || !WriteFile(file.Get(), bytes_.data(), static_cast<DWORD>(bytes_.size()), &written, nullptr) ||
                written != bytes_.size() || !FlushFileBuffers(file.Get())) {
                XLOG(LogLevelError, L"OrvelChooseDLG::ChooseCustomExclusion",
                     L"Excludes.cfg keeps its saved form: the copy could not be written (%d)\n",
                     static_cast<int>(GetLastError()));
                file.Close();
                DeleteFileW(temporary.c_str());
                return;
            }
        }
        if (!MoveFileExW(temporary.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            DeleteFileW(temporary.c_str());
    }

private:
    struct Rule {
        std::wstring directory, file, kept;
        uint8_t hidden;
        bool operator==(const Rule& other) const
        {
            return directory == other.directory && file == other.file && kept == other.kept && hidden == other.hidden;
        }
    };

    static std::vector<Rule> Rules(const XExclusion& table)
    {
        std::vector<Rule> rules;
        const int32_t used = std::min<int32_t>(table.count, static_cast<int32_t>(table.directoryPatterns.size()));
        for (int32_t i = std::max<int32_t>(table.firstUserRule, 0); i < used; ++i)
            rules.push_back(Rule{table.directoryPatterns[i], table.filePatterns[i], table.keptFiles[i], table.hidden[i]});
        return rules;
    }

    void ReadBytes()
    {
        ScopedHandle file(CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            file_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? File::Missing : File::Unknown;
            return;
        }
        LARGE_INTEGER size = {};
        if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
            static_cast<uint64_t>(size.QuadPart) > kExcludesFileLimit)
            return;
        bytes_.assign(static_cast<size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        if (!bytes_.empty() && (!ReadFile(file.Get(), bytes_.data(), static_cast<DWORD>(bytes_.size()), &got, nullptr) ||
                                got != bytes_.size()))
            return;
        file_ = File::Read;
    }

    enum class File { Unknown, Missing, Read };
    std::wstring path_;
    std::vector<Rule> rules_;
    File file_ = File::Unknown;
    std::string bytes_;
};

// What the fields edit: the row the dialog added (-1 when the table refused it), in the table of
// the inventory it holds.
struct ExclusionEdit {
    std::shared_ptr<XInventory> inventory;
    int32_t row = -1;

    XExclusion& Table() const { return inventory->exclusions; }
    bool Added() const { return row >= 0 && row < Table().count; }

    void Write(const ChooseState& state) const
    {
        if (!Added())
            return;
        Table().set(row, ChooseEditText(state.edit), ChooseEditText(state.edit2));
        RefreshTreeExclusions(state.mainTree);
        RefreshListExclusions(state.extraList1);
    }
};

void MakeControls(ChooseState& state, const std::wstring& directory, const std::wstring& file)
{
    state.titleLabel =
        ChooseLabel(state, IDC_CHOOSE_TITLE, RECT{30, 70, 550, 20}, L"Create Custom Exclusion", 1, 1, 18);
    state.mainTree = ChooseTree(state, IDC_CHOOSE_TREE, RECT{30, 100, 280, 250}, TREE_CUSTOM_EXCLUSION);
    state.splitter = CreateOrvelSplit(state.pane, IDC_CHOOSE_SPLIT, RECT{312, 100, 14, 250}, 0xFF141414, 0xFF141414,
                                      SPLIT_CHOOSE_DIALOG, state.panePicture.context);
    state.extraList1 = ChooseList(state, IDC_CHOOSE_FILES, RECT{328, 100, 280, 250}, L"Files", {}, LIST_CHOOSER);
    state.firstCaption = ChooseLabel(state, IDC_CHOOSE_CAPTION1, RECT{40, 383, 292, 15}, L"Directory", 0, 1, 14);
    state.edit = ChooseEdit(state, IDC_CHOOSE_EDIT, RECT{40, 400, 292, 22}, directory);
    state.secondCaption = ChooseLabel(state, IDC_CHOOSE_CAPTION2, RECT{360, 383, 192, 15}, L"File", 0, 1, 14);
    state.edit2 = ChooseEdit(state, IDC_CHOOSE_EDIT2, RECT{360, 400, 192, 22}, file);
    state.okButton = ChooseButton(state, IDC_CHOOSE_OK, RECT{430, 450, 92, 30}, L"OK");
    state.cancelButton = ChooseButton(state, IDC_CHOOSE_CANCEL, RECT{530, 450, 92, 30}, L"CANCEL");
}

// The tree and the list show the current backup and mark what the edited row excludes.
void PointAtRow(const ChooseState& state, const ExclusionEdit& edit)
{
    const int32_t rule = edit.Added() ? edit.row : -1;
    if (OrvelListState* list = ListRecord(state.extraList1)) {
        list->inventory = edit.inventory;
        list->ruleIndex = rule;
    }
    if (OrvelTreeState* tree = TreeRecord(state.mainTree)) {
        tree->inventory = edit.inventory;
        tree->ruleIndex = rule;
        BuildTreeRows(*tree, false);
    }
}

} // namespace

void OrvelChooseDLG::ChooseCustomExclusion(std::wstring directory, std::wstring file)
{
    ExclusionEdit edit;
    edit.inventory = HoldInventory();
    if (edit.inventory == nullptr) {
        XLOG(LogLevelError, L"OrvelChooseDLG::ChooseCustomExclusion", L"No exclusion table to add to\n");
        return;
    }
    XExclusion& table = edit.Table();
    if (table.count >= XExclusion::kMaxRules) {
        PostStatusText(L"Exclusion not added: the exclusion list is full. Remove an exclusion first.");
        return;
    }
    const ExclusionsBefore before(table);
    const std::shared_ptr<ChooseState> state = Create(650, 550, CHOOSE_KIND_MESSAGE);
    RecordKind(*state, CHOOSE_KIND_EXCLUSION, 650, 550);
    savedDrives = g_Options.backupDrives;
    if (state->pane != nullptr) {
        MakeControls(*state, directory, file);
        const int32_t row = table.count;
        if (table.add(L"", L"")) {
            edit.row = row;
            newExclusionRow = row;
            state->newExclusionRow = row;
        } else {
            newExclusionRow = state->newExclusionRow = -1;
        }
        PointAtRow(*state, edit);
        if (!directory.empty() || !file.empty())
            edit.Write(*state);
    }
    state->kindCommand = [edit](ChooseState& dialog, int id, int code) {
        if (id != IDC_CHOOSE_EDIT && id != IDC_CHOOSE_EDIT2)
            return false;
        if (code == EN_CHANGE)
            edit.Write(dialog);
        return true;
    };
    state->onOk = [edit](ChooseState& dialog) {
        // An empty row excludes nothing, and the next dialog could not add its own beside it.
        if (edit.Added() && ChooseEditText(dialog.edit).empty() && ChooseEditText(dialog.edit2).empty())
            RemoveExclusionRow(edit.Table(), edit.row);
        return static_cast<int32_t>(CHOOSE_OK);
    };
    if (Wait(*state) == CHOOSE_CANCEL) {
        g_Options.backupDrives = savedDrives;
        if (edit.Added())
            RemoveExclusionRow(table, edit.row);
        before.PutBackFileIfSame(table);
    }
    newExclusionRow = -1;
    RefreshHomeIfAllowed();
}

bool RemoveExclusionRow(XExclusion& table, int32_t row)
{
    const int32_t used = std::min<int32_t>(table.count, static_cast<int32_t>(table.directoryPatterns.size()));
    if (row < std::max<int32_t>(table.firstUserRule, 0) || row >= used)
        return false;
    for (int32_t i = row; i + 1 < used; ++i) {
        table.directoryPatterns[i] = std::move(table.directoryPatterns[i + 1]);
        table.filePatterns[i] = std::move(table.filePatterns[i + 1]);
        table.keptFiles[i] = std::move(table.keptFiles[i + 1]);
        table.hidden[i] = table.hidden[i + 1];
    }
    table.directoryPatterns[used - 1].clear();
    table.filePatterns[used - 1].clear();
    table.keptFiles[used - 1].clear();
    table.hidden[used - 1] = 0;
    table.count = used - 1;
    table.save();
    return true;
}
