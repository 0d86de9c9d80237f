#pragma once
#include "Class/RepositoryFaults.h"

#include <string>

// What a repository's fault is, as the summaries and the status line say it: the folder or file it
// concerns and the system's error, never a guess at its cause ("the repository folder S:\ could not
// be reached (error 3)"). Empty for no fault.
std::wstring RepositoryFaultCause(const RepositoryFaultNote& note);
// What the user must do before a backup to that repository can complete, as one sentence; empty
// for no fault.
std::wstring RepositoryFaultRemedy(const RepositoryFaultNote& note);
// Whether the fault is a full disk (the repository's or the history folder's).
bool DiskFullFault(const RepositoryFaultNote& note);
