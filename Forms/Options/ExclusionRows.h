#pragma once
#include <cstdint>
#include <string>
#include <vector>

class XExclusion;

// The Exclusions panel's rows: one per rule of the user's own (the built-in rules are not listed),
// in table order, "<file pattern>  |  <directory pattern>".

std::vector<std::wstring> ExclusionRows(const XExclusion& table);
// The table index of the rule that list row `row` shows; -1 for a row the list does not have.
int32_t ExclusionOfRow(const XExclusion& table, int row);
