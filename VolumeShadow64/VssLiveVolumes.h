#pragma once
#include <windows.h>

#include <string>
#include <vector>

// The device paths of a set where the system has no shadow copies: each volume's shortest mount
// path without its backslash ("M:"), in the order given. `created` is the system's answer to the
// creation, for the log line that says the backup reads the live volumes. A volume without a
// mount path fails (logged, VSS_E_VOLUME_NOT_SUPPORTED thrown). Any thread.
std::vector<std::wstring> LiveVolumeDevicePaths(const std::vector<std::wstring>& uniqueVolumes, HRESULT created);
