#pragma once
#include <string>

// Recreates a junction from its junction text (see Util/Restore/JunctionText.h): the directory is created
// when it is missing and the mount point set on it through the reparse-point layer.
//
// True only for a junction actually set. A text that is not a well-formed mount point's sets
// nothing and creates nothing. When the reparse point can't be set (always under Wine), a
// directory made here is removed again, so no plain directory stands where the junction should;
// one that was there before stays. Every failure is logged at level 0; nothing is thrown. The
// caller reports a false as not restored. Any thread.
bool CreateJunction(const std::wstring& junctionText);
