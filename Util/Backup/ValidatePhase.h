#pragma once
#include <string>

// The last step of a backup at the current destination: the destination confirms that it holds
// every chunk of the uploaded inventory, and the local copy of the inventory is marked validated
// by its name (".OBFU" becomes ".OBFV"), the form that the next backup and the restore explorer
// take as a finished backup.

// Always true; a refusal or a failure fails the job with JOB_VALIDATION_FAILED.
bool DoValidateInventory();

// The validated form of an inventory name: its last 5 characters ("U.zip") become "V.zip".
std::wstring ValidatedName(const std::wstring& name);
