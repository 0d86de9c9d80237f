#pragma once
#include <windows.h>

#include <functional>
#include <string>

// Files that hold secrets the elevated program keeps for itself ("User.cfg": the account's
// password and the secret phrase): a protected access list (nothing inherited from the folder)
// that grants full access to SYSTEM and the Administrators group and to no one else. Any thread.

// The descriptor with that access list, self-relative, for the lifetime of the process.
PSECURITY_DESCRIPTOR AdminOnlyDescriptor();

// Security attributes carrying AdminOnlyDescriptor, for CreateFileW. Reports the request to the
// observer (below) with `path`.
SECURITY_ATTRIBUTES AdminOnlyAttributes(const std::wstring& path);

// Folders that hold what the program keeps for itself (the history folders: an inventory carries
// the phrase's token and every backed-up file's name and access list): the same protected list,
// with both entries inherited by every file and folder made inside, so that what is written there
// later with no list of its own is kept as well.
PSECURITY_DESCRIPTOR AdminOnlyFolderDescriptor();

// Security attributes carrying AdminOnlyFolderDescriptor, for CreateDirectoryW. Reported to the
// observer as AdminOnlyAttributes is.
SECURITY_ATTRIBUTES AdminOnlyFolderAttributes(const std::wstring& path);

// Makes the folder `path` with AdminOnlyFolderAttributes: never one with the parent's list in its
// place. False with the system's error (ERROR_ALREADY_EXISTS where a name is there) otherwise.
bool CreateAdminOnlyFolder(const std::wstring& path);

// Gives the file or folder open on `handle` (opened with READ_CONTROL, WRITE_DAC and WRITE_OWNER)
// the list it would have been given at its creation (AdminOnlyDescriptor for a file,
// AdminOnlyFolderDescriptor for a folder) and the Administrators as its owner, in place: on that
// object alone, nothing passed on to what a folder holds, nothing reached by name (a name may lead
// through a link). Reported to the observer with `path`. False, with the system's error left for
// GetLastError, when the system refuses.
bool SetAdminOnlyList(HANDLE handle, const std::wstring& path, bool folder);

// Whether the volume that holds `path` keeps access lists at all (FAT and exFAT keep none, and a
// file there reads back with no list, which lets everyone in).
bool VolumeKeepsAccessLists(const std::wstring& path);

// Whether an existing file's or folder's access list lets ordinary accounts in: an entry that allows Everyone,
// the Users group or Authenticated Users anything, or no list at all (which allows everyone). Such
// a file (written before it was kept so, or copied in) is given the protected list again. False
// when the list can't be read.
bool GrantsOrdinaryAccounts(const std::wstring& path);

// The same judgement of a descriptor's access list: a list that allows Everyone, the Users group or
// Authenticated Users anything, or no list at all. A descriptor that can't be read grants nothing.
bool DescriptorGrantsOrdinaryAccounts(PSECURITY_DESCRIPTOR descriptor);

// Whether an object is the program's own: owned by SYSTEM or the Administrators, and its list allows
// no one else anything (entries that deny are no grant). Another account's folder, even one that
// also grants SYSTEM and the Administrators, or one that grants Interactive Users, Guests, CREATOR
// OWNER or any single account, is not. Under Wine, which rebuilds a file's owner and list from its
// Unix owner and mode bits (the protected list reads back as SYSTEM and the running account, owned
// by that account), the running account stands with them; a file of another Unix account reads as
// owned by Anonymous Logon. A descriptor without an owner or a list, or that can't be read, is not
// kept.
bool DescriptorKeptForAdministrators(PSECURITY_DESCRIPTOR descriptor);

// The same judgement of the kernel object open on `handle` (opened with READ_CONTROL).
bool HandleKeptForAdministrators(HANDLE handle);

// The same judgement of an existing file or folder, read by its name.
bool KeptForAdministrators(const std::wstring& path);

// Under Wine no other account's folder can be made: tests stand in for the system's reading of a
// file's owner and list. The function answers a path's descriptor in SDDL, or an empty text to
// leave it to the system. Process-wide; an empty function removes it.
using DescriptorStandIn = std::function<std::wstring(const std::wstring& path)>;
void SetDescriptorStandIn(DescriptorStandIn standIn);

// Under Wine the file system keeps no access list, so what a file was asked for is only seen here:
// tests install an observer of every descriptor asked for, with the file's path. Process-wide; an
// empty function removes it.
using AdminOnlyObserver = std::function<void(const std::wstring& path, PSECURITY_DESCRIPTOR descriptor)>;
void SetAdminOnlyObserver(AdminOnlyObserver observer);
