/*
 * Turns the exclusion table into display rows and maps a chosen row back to its table index. Both
 * directions walk the same bounded range and skip hidden rules, so a row number holds only while
 * the table stays unchanged.
 */
#include "Forms/Options/ExclusionRows.h"

#include "Class/XExclusion.h"

#include <algorithm>

namespace {

// The rules in use, never beyond the parallel tables.
int32_t RulesInUse(const XExclusion& table)
{
    const size_t tables = std::min({table.directoryPatterns.size(), table.filePatterns.size(), table.hidden.size()});
    return std::clamp<int32_t>(table.count, 0, static_cast<int32_t>(tables));
}

bool Listed(const XExclusion& table, int32_t index)
{
    return table.hidden[static_cast<size_t>(index)] == 0;
}

} // namespace

std::vector<std::wstring> ExclusionRows(const XExclusion& table)
{
    std::vector<std::wstring> rows;
    const int32_t count = RulesInUse(table);
    for (int32_t i = 0; i < count; ++i) {
        if (Listed(table, i))
            rows.push_back(table.filePatterns[static_cast<size_t>(i)] + L"  |  " +
                           table.directoryPatterns[static_cast<size_t>(i)]);
    }
    return rows;
}

int32_t ExclusionOfRow(const XExclusion& table, int row)
{
    if (row < 0)
        return -1;
    const int32_t count = RulesInUse(table);
    int seen = 0;
    for (int32_t i = 0; i < count; ++i) {
        // The counter advances for listed rules only, as && stops at a hidden one: with hidden
        // flags 0, 1, 0, row 1 gives index 2.
        if (Listed(table, i) && seen++ == row)
            return i;
    }
    return -1;
}
