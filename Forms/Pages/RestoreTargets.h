#pragma once
#include <string>

#include "Class/XString.h"

// Where the restore explorer's restores write, from the destination label's text and the chosen
// folder's name, and whether the loaded backup may be restored with the secret phrase now set.
// Pure text work; the explorer calls them on the user-interface thread.

// The destination as the launchers take it: with a trailing "\". False, with `refusal` set, when it
// is empty or begins with neither a drive ("D:\") nor a share ("\\host\share\").
bool RestoreDestination(const std::wstring& text, std::wstring& destination, std::wstring& refusal);

// The folder a folder restore writes into: the destination itself when its last component is the
// folder's name (ignoring case), otherwise destination + name + "\". False, with `refusal` set, for
// a bad destination or a name that can't be part of a path.
bool RestoreFolderTarget(const std::wstring& text, const XString* name, std::wstring& target,
                         std::wstring& refusal);

// Whether a backup whose private-key digest is `backupDigest` may be restored while the secret
// phrase's digest is `phraseDigest`: a backup made without a phrase always may.
bool PrivateKeyMatches(const std::string& backupDigest, const std::string& phraseDigest);
