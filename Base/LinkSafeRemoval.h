#pragma once
#include <string>

// Removing and moving what the program (an administrator) keeps in folders another account may
// have written, without ever acting through a link: each entry is opened on itself and told from a
// link (Base/LinkCheck.h) before anything is done to it, and what is done goes through that handle,
// never by name again. A link is removed as a link where the system opens it itself; one the system
// follows even so (Wine's Unix links, which a removal by name would follow as well) stays. Any thread.

// Whether a name is listed in its folder (a link whose target is gone is listed too).
bool IsListed(const std::wstring& path);

// Removes the file or folder at `path` with everything in it. True when it is gone (or was never
// there); otherwise false with the system's error of the entry that stayed (ERROR_CANT_RESOLVE_FILENAME
// for a link the system follows), what could go gone.
bool RemoveNoLinks(const std::wstring& path);

// Moves the folder at `from`, when it is a folder and no link, onto the free name `to`, through the
// handle that was checked. False, with nothing moved, otherwise.
bool MoveFolderNoLink(const std::wstring& from, const std::wstring& to);
