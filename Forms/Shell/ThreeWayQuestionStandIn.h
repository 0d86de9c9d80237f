#pragma once
#include <optional>
#include <string>
#include <vector>

// The three-way question of the choose dialog (stand-in until the choose dialog lands): it answers
// what a test set; without a set answer it asks with a plain Yes/No/Cancel message box of the same
// title and text, Yes for the first choice and No for the second.

// The answer the next questions get (none: the message box asks).
void ScriptThreeWay(std::optional<int> answer);
// The questions asked so far, "<title>|<text>|<first>|<second>" each.
std::vector<std::wstring> ThreeWayQuestions();
