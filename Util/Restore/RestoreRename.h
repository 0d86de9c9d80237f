#pragma once
#include <string>

// Moving a file aside before a restore puts its own file at the same path (safe restore).

// The `number`-th numbered name of a path ("%s%s.ORVEL.%i%s"): its folder part (up to its last
// "\"), its stem (the rest up to the name's last "."), ".ORVEL.", the number, and its extension
// (from that "."; empty when the name has none). A dot in a folder name is not an extension.
std::wstring NumberedName(const std::wstring& path, int number);

// Moves the file at `path`, when there is one, to its first numbered name that is free, from 1 on.
// True when the path is free afterwards: nothing was there, or the file was moved. False when the
// file stays (its move failed, or whether something is there can't be told), logged: the caller
// must then not replace it, and reports it not restored. A numbered name that is taken between
// the look and the move (another download thread, anyone) is passed over for the next one; an
// existing file is never replaced. Any thread.
bool OrvelRename(const std::wstring& path);
