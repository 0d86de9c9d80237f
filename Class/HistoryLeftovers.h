#pragma once
#include <string>

// An earlier copy of the program made an open history folder anew beside it: the protected copy
// "<folder>.protected", then the open folder moved aside to "<folder>.open", the copy moved into
// its place and the open one removed. A start-up stopped part way left one or both. Finishes or
// undoes that work, to be called once under the protection lock (Class/HistoryLock.h): with the
// folder's name free and the open folder aside, the copy takes its place when it is there (it was
// whole before anything was moved) or else the open folder goes back; what the open folder aside
// then holds and the folder lacks (written after the copy was made) is moved into the folder; what
// remains beside the folder (a part of a copy, the open folder once replaced, which would stay
// readable) is removed.
// Nothing is entered, moved or removed through a link: a link there is removed as a link where the
// system can, or left. `folder` has no trailing separator. Logs what it did and what it left; false
// when something stays beside the folder.
bool ClearExchangeLeftovers(const std::wstring& folder);
