#pragma once
#include <string>

// The update's folder tools. They run on the updating thread alone.

// Deletes the content of `folder` recursively (and the folder itself with `removeItself`). A
// folder that is a reparse point (a link) is neither entered nor removed, so what it links to is
// never touched. Failures to delete are ignored; a folder that can't be listed deletes nothing.
void DeleteAll(const std::wstring& folder, bool removeItself);

// Moves every file of the `source` tree into the `destination` tree, all or nothing: each
// existing target is first moved aside under its name followed by ".old", then the new file is
// moved in. When any step fails, the new files go back to the source tree, every ".old" back to
// its name, the folders made for the update are removed, and the result is false: the
// destination is as it was. After success the ".old" copies are deleted where they can be; one
// that can't (a running program) stays and sets `restartNeeded`.
bool CopyAll(const std::wstring& source, const std::wstring& destination, bool& restartNeeded);
