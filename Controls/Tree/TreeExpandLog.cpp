/*
 * Expands a session log row by turning entries of its log into child rows. A top-level row first
 * loads its log through g_Event, while a deeper row reads the entries already held there. The
 * children are gathered apart and spliced in by InsertTreeRows, and an exception ends in the log
 * instead of reaching the caller.
 */
#include "Controls/Tree/OrvelTree.h"

#include "Class/SessionLogRowText.h"
#include "Class/SessionLogs.h"
#include "Class/XEvent.h"
#include "Controls/ControlFailure.h"
#include "Controls/Tree/TreeIndices.h"

#include <algorithm>
#include <stdexcept>

namespace {

const FailureTexts kExpandLogTexts = {L" Error on OrvelTree Expand: %s \n",
                                      L"Error on OrvelTree Expand Exception %s\n",
                                      L"Error on OrvelTree Expand SE Exception \n"};

} // namespace

// A log row lists every later entry one level deeper, to the end of the log: a program start's
// backups follow it, and an exit closes nothing.
void ExpandTreeLog(OrvelTreeState& tree, int row, int level)
{
    try {
        if (!IsRow(tree, row))
            return;
        TreeRow& expanded = tree.rows[static_cast<size_t>(row)];
        expanded.flags |= ROW_EXPANDED;
        const uint32_t childFlags = LevelBits(level + 1) | ROW_EXPANDABLE;
        const int32_t logIndex = expanded.logIndex;
        // A top-level row's entryIndex holds its log's position in the list, not an entry, so its
        // scan starts at 0.
        const int32_t start = level == 0 ? 0 : expanded.entryIndex;
        if (level == 0)
            LoadSessionLog(g_Event, static_cast<size_t>(logIndex));
        const std::vector<SessionLogEntry>& logs = g_Event.SessionLogs();
        if (logIndex < 0 || static_cast<size_t>(logIndex) >= logs.size())
            throw std::out_of_range("no session log at this index");
        const SessionLogEntry& log = logs[static_cast<size_t>(logIndex)];
        // The four lists are read in parallel, so the shortest sets the limit: sizes 5, 5, 5 and 4
        // give 4 entries.
        const size_t count =
            std::min({log.depths.size(), log.phases.size(), log.titles.size(), log.messages.size()});
        std::vector<TreeRow> children;
        for (size_t entry = static_cast<size_t>(std::max(0, start)); entry < count; ++entry) {
            // With depths 1, 2, 1, 2, 2, expanding the level 1 row of entry 2 adds entries 3 and
            // 4; the row's own entry fails this test.
            if (log.depths[entry] != level + 1)
                continue;
            TreeRow child;
            child.text =
                SessionLogRowText(log.titles[entry], log.depths[entry], log.phases[entry], log.messages[entry]);
            child.path = log.messages[entry];
            child.flags = childFlags;
            child.logIndex = logIndex;
            child.entryIndex = static_cast<int32_t>(entry);
            children.push_back(std::move(child));
        }
        // The splice may move the row storage, so the reference to the expanded row must not be
        // used after it.
        InsertTreeRows(tree, row + 1, std::move(children));
    } catch (...) {
        LogControlFailure(ORVEL_PROC_SITE(L"ExpandTreeLog"), kExpandLogTexts);
    }
}
