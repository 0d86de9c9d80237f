#include "Class/RestoreNodePaths.h"

#include "Class/XLog.h"
#include "Class/XTreeLookup.h"
#include "Base/FileNameRules.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace {

// Windows trims trailing dots and blanks from a path's parts, so "..." or ". ." would name the
// parent folder or the folder itself.
bool OnlyDotsAndBlanks(const std::wstring& name)
{
    return name.find_first_not_of(L". ") == std::wstring::npos;
}

// Besides the separators and the stream mark, the characters Windows refuses in a name: a restore
// that wrote one would fail, or a wildcard would reach other files.
bool ForbiddenCharacter(wchar_t c)
{
    return c < 0x20 || std::wcschr(L"\\/:<>\"|?*", c) != nullptr;
}

// The name for the log, with control characters shown as '?' (they would break the log's lines).
std::wstring Printable(std::wstring name)
{
    std::replace_if(name.begin(), name.end(), [](wchar_t c) { return c < 0x20; }, L'?');
    return name;
}

bool FailName(const XString* name)
{
    XLOG(LogLevelError, L"RestorableChain", L"Inventory name not restorable: %s\n",
         Printable(XWString(name)).c_str());
    return false;
}

// The names from the node up to below the root, nearest the root first; false for a chain that
// fails the check, reaches no root, or can only give a path longer than the platform takes.
bool CheckedNames(const XDir* dir, const XString* leaf, std::vector<const XString*>& names, const XDir*& root)
{
    names.clear();
    size_t chars = 0;
    // A file's name, or the directory's own (the only one that may carry a junction's text).
    bool nodeItself = true;
    if (leaf != nullptr) {
        if (!IsRestorableName(leaf, false))
            return FailName(leaf);
        names.push_back(leaf);
        chars += XStringLength(leaf) + 1;
        nodeItself = false;
    }
    for (; dir != nullptr && !dir->isRoot; dir = static_cast<const XDir*>(dir->parent)) {
        if (!IsRestorableName(dir->name, nodeItself))
            return FailName(dir->name);
        nodeItself = false;
        names.push_back(dir->name);
        chars += XStringLength(dir->name) + 1;
        if (chars > kMaxPathChars + 1)
            return false;
    }
    root = dir;
    std::reverse(names.begin(), names.end());
    return dir != nullptr;
}

// The top text, then each name after a backslash (none doubled after a top that ends in one).
bool Build(const wchar_t* function, const XDir* dir, const XString* leaf, XString* XDrive::*top,
           XString* XDrive::*fallback, std::wstring& out)
{
    out.clear();
    std::vector<const XString*> names;
    const XDir* root = nullptr;
    if (!CheckedNames(dir, leaf, names, root))
        return false;
    const XDrive* drive = static_cast<const XDrive*>(root->parent);
    const XString* text = drive != nullptr ? drive->*top : nullptr;
    if ((text == nullptr || XStringLength(text) == 0) && fallback != nullptr)
        text = drive != nullptr ? drive->*fallback : nullptr;
    // Without a top the names alone would be a path relative to the current folder.
    if (text == nullptr || XStringLength(text) == 0) {
        XLOG(LogLevelError, function, L"No root text for the volume of %s\n",
             Printable(XWString(leaf != nullptr ? leaf : dir->name)).c_str());
        return false;
    }
    out = XWString(text);
    for (const XString* name : names) {
        if (!out.empty() && out.back() != L'\\')
            out += L'\\';
        out += XWString(name);
    }
    if (out.size() > kMaxPathChars) {
        out.clear();
        return false;
    }
    return true;
}

} // namespace

bool IsRestorableName(const XString* name, bool junction)
{
    if (name == nullptr)
        return false;
    std::wstring text = XWString(name);
    if (junction) {
        const size_t mark = text.find(L":?");
        if (mark != std::wstring::npos)
            text.erase(mark);
    }
    if (text.empty() || OnlyDotsAndBlanks(text) || EndsInDotOrBlank(text) || NamesDevice(text))
        return false;
    return std::none_of(text.begin(), text.end(), ForbiddenCharacter);
}

bool RestorableChain(const XFile* file)
{
    std::vector<const XString*> names;
    const XDir* root = nullptr;
    return file != nullptr && CheckedNames(file->parent, file->name, names, root);
}

bool RestorableChain(const XDir* dir)
{
    std::vector<const XString*> names;
    const XDir* root = nullptr;
    return CheckedNames(dir, nullptr, names, root);
}

bool NodeRestorePath(const XFile* file, std::wstring& out)
{
    out.clear();
    return file != nullptr &&
           Build(L"NodeRestorePath", file->parent, file->name, &XDrive::shadowPath, &XDrive::name, out);
}

bool NodeRestorePath(const XDir* dir, std::wstring& out)
{
    return Build(L"NodeRestorePath", dir, nullptr, &XDrive::shadowPath, &XDrive::name, out);
}

bool NodeDestinationPath(const XFile* file, std::wstring& out)
{
    out.clear();
    return file != nullptr &&
           Build(L"NodeDestinationPath", file->parent, file->name, &XDrive::restoreName, nullptr, out);
}

bool NodeDestinationPath(const XDir* dir, std::wstring& out)
{
    return Build(L"NodeDestinationPath", dir, nullptr, &XDrive::restoreName, nullptr, out);
}
