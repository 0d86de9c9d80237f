/*
 * Answers whether a backup node's case-folded name was already taken in its folder; both InChain
 * overloads go through IsLaterName, which works out a folder's set at the first question and keeps
 * it until Clear.
 */
#include "Class/FoldedNameConflicts.h"

#include "Class/XString.h"
#include "Base/PathCase.h"

#include <string>

namespace {

// The folder's later names: every node whose folded name an earlier directory, or an earlier file
// when it is a file, already holds.
std::unordered_set<const void*> LaterNamesOf(const XDir* parent)
{
    std::unordered_set<std::wstring> taken;
    std::unordered_set<const void*> later;
    // Directories go first because both loops share `taken`: with directories "Docs" and "docs"
    // and a file "DOCS", only "Docs" stays out of `later`.
    for (const XDir* dir = parent->firstDir; dir != nullptr; dir = dir->next)
        if (!taken.insert(FoldPathCase(XWString(dir->name))).second)
            later.insert(dir);
    for (const XFile* file = parent->firstFile; file != nullptr; file = file->next)
        if (!taken.insert(FoldPathCase(XWString(file->name))).second)
            later.insert(file);
    return later;
}

} // namespace

bool FoldedNameConflicts::IsLaterName(const XDir* parent, const void* node) const
{
    if (parent == nullptr)
        return false;
    // Held through the computation too, so threads asking about one folder at once learn it once.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = laterNames_.find(parent);
    if (found == laterNames_.end())
        found = laterNames_.emplace(parent, LaterNamesOf(parent)).first;
    return found->second.count(node) != 0;
}

bool FoldedNameConflicts::InChain(const XFile* file, const void* stop) const
{
    if (file == nullptr)
        return false;
    return IsLaterName(file->parent, file) || InChain(file->parent, stop);
}

bool FoldedNameConflicts::InChain(const XDir* dir, const void* stop) const
{
    // `stop` and the root are tested before their names are looked up, so neither is judged
    // itself.
    for (; dir != nullptr && dir != stop && dir->isRoot == 0; dir = static_cast<const XDir*>(dir->parent))
        if (IsLaterName(static_cast<const XDir*>(dir->parent), dir))
            return true;
    return false;
}

void FoldedNameConflicts::Clear()
{
    // The keys are node addresses, which later nodes could reuse.
    std::lock_guard<std::mutex> hold(lock_);
    laterNames_.clear();
}
