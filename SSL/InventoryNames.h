#pragma once
#include <cstdint>
#include <string>

// What the names of a user's inventories and run files tell: "NAME-YYYY-MM-DD-hh-mm-ss" opens
// every one of them (the run name), followed by the drives and digest of an inventory or the kind
// of a run file. The user's name may itself hold "-", so the fields are read after "NAME-". Pure
// text work; any thread may call them.

// The run name at the start of `name`: "NAME-" and six fields of decimal digits (the last one ends
// at its first non-digit). False when `name` is no run file of `user`.
bool RunPrefixOfName(const std::string& name, const std::string& user, std::string& prefix);

// The run's time, the six fields read as a UTC date and time (FILETIME units). False when the name
// is no run file of `user` or its fields are no date: such a name never counts as aged.
bool RunTimeOfName(const std::string& name, const std::string& user, uint64_t& time);
