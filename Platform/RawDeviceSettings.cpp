/*
 * Keeps one lazily built settings object that the RawDevice members below read and replace under
 * its mutex, handing back copies, not references. The Wine check and the environment's manifest
 * are worked out on first request and then kept, while an override or a manifest given by the
 * caller takes precedence. Fault takes the hook from the same object for each operation and passes
 * it the device's path.
 */
#include "Platform/RawDevice.h"

#include "Base/LogPort.h"
#include "Platform/DiskManifest.h"

#include <mutex>

// The process-wide settings of the raw-device layer: whether it runs under Wine, the manifest in
// use and the tests' fault hook. Devices on any thread read them, so one lock guards them all.

namespace {

struct Settings {
    std::mutex mutex;
    std::shared_ptr<const DiskManifest> manifest;
    // Set even when the result is null, so an absent or bad manifest file is tried only once.
    bool manifestLoaded = false;
    RawFaultHook hook;
    std::optional<bool> wineOverride;
    // -1 until measured, then 0 or 1; wineOverride is held apart and never changes it.
    int wine = -1;
};

Settings& GlobalSettings()
{
    static Settings settings;
    return settings;
}

// The manifest file the environment names, or null (a bad file is logged and left unused).
std::shared_ptr<const DiskManifest> ManifestFromEnvironment()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetEnvironmentVariableW(kDiskManifestVariable, path, MAX_PATH);
    // On success the length excludes the terminator; a buffer too small gives the size needed. So
    // 259 characters pass, while a 260-character path returns 261 and is refused, as is an unset
    // variable (0).
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    auto manifest = std::make_shared<DiskManifest>();
    std::wstring error;
    if (!DiskManifest::Load(path, *manifest, error)) {
        BASE_LOG(LogLevelError, L"RawDevice::Manifest", L"Disk manifest not used: %s\n", error.c_str());
        return nullptr;
    }
    BASE_LOG(LogLevelConfig, L"RawDevice::Manifest", L"Disk manifest %s: %d disks, %d volumes\n", path,
             static_cast<int>(manifest->disks.size()), static_cast<int>(manifest->volumes.size()));
    return manifest;
}

} // namespace

bool RawDevice::RunningOnWine()
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    if (settings.wineOverride)
        return *settings.wineOverride;
    if (settings.wine < 0) {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        // Wine's ntdll exports this function and Windows' does not.
        settings.wine = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr ? 1 : 0;
    }
    return settings.wine == 1;
}

void RawDevice::OverrideWine(std::optional<bool> wine)
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.wineOverride = wine;
}

void RawDevice::UseManifest(std::shared_ptr<const DiskManifest> manifest)
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.manifest = std::move(manifest);
    // Also stops the environment lookup, so a null manifest given here means none at all.
    settings.manifestLoaded = true;
}

std::shared_ptr<const DiskManifest> RawDevice::Manifest()
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    if (!settings.manifestLoaded) {
        // The load below runs with the mutex held, so nothing it calls may come back to these
        // functions: std::mutex is not recursive.
        settings.manifestLoaded = true;
        if (std::shared_ptr<const DiskManifest> manifest = ManifestFromEnvironment())
            settings.manifest = std::move(manifest);
    }
    return settings.manifest;
}

void RawDevice::SetFaultHook(RawFaultHook hook)
{
    Settings& settings = GlobalSettings();
    std::lock_guard<std::mutex> lock(settings.mutex);
    settings.hook = std::move(hook);
}

bool RawDevice::Fault(RawOperation operation, DWORD code, RawFault& fault) const
{
    RawFaultHook hook;
    {
        Settings& settings = GlobalSettings();
        std::lock_guard<std::mutex> lock(settings.mutex);
        hook = settings.hook;
    }
    // Asked outside the lock: a hook may itself open devices.
    if (!hook)
        return false;
    const std::optional<RawFault> answer = hook(operation, path_, code);
    if (!answer)
        return false;
    // Written only when the hook answers. True does not mean failure: with error 0 the operation
    // still runs, capped at byteLimit.
    fault = *answer;
    return true;
}
