#pragma once
#include <string>

// A history folder ("<NAME>-History", "<NAME>-History-Local<key>" beside "User.cfg") holds the
// inventories, whose archives have no password of their own and whose stream header carries the
// phrase's token and then every backed-up file's name and access list, other users' files
// included: it is kept for SYSTEM and the Administrators alone, as "User.cfg" is, whatever the
// program's folder grants (Program Files lets every local account read).
//
// Makes the folder (a trailing separator is allowed) with the protected list its files and
// folders inherit (Base/AdminOnlyAccess.h). One that already exists with a list that lets ordinary
// accounts in (made by an earlier copy of the program with the folder's list) is made anew so, with
// everything in it written again under the new list, its bytes and times unchanged: a list set on
// an existing file is not kept under Wine, only one given at creation; a start-up stopped part way
// through is finished at the next (Class/HistoryFolder.cpp). Logs what fails; true when
// the folder exists afterwards, protected or not. An empty name (a destination whose folder is not
// known yet) makes nothing.
bool KeepHistoryFolder(const std::wstring& folder);
