#include "Platform/HiveLayer.h"

#include "Base/LogPort.h"
#include "Base/RegistryKey.h"
#include "Platform/RawDevice.h"

#include <atomic>
#include <cstdint>
#include <cwctype>
#include <map>
#include <mutex>

namespace {

bool KeyExists(HKEY root, const std::wstring& key)
{
    ScopedRegKey opened;
    return opened.Open(root, key, KEY_READ) == ERROR_SUCCESS;
}

std::wstring FullPath(const std::wstring& file)
{
    wchar_t full[MAX_PATH * 4] = {};
    const DWORD length = GetFullPathNameW(file.c_str(), MAX_PATH * 4, full, nullptr);
    return length > 0 && length < MAX_PATH * 4 ? std::wstring(full) : file;
}

// The system's calls on Windows; no state of its own, any thread.
class WindowsHives : public HiveLayer {
public:
    LONG Load(HKEY root, const std::wstring& key, const std::wstring& file) override
    {
        return RegLoadKeyW(root, key.c_str(), file.c_str());
    }
    LONG Unload(HKEY root, const std::wstring& key) override { return RegUnLoadKeyW(root, key.c_str()); }
    LONG Save(HKEY key, const std::wstring& file) override
    {
        return RegSaveKeyExW(key, file.c_str(), nullptr, REG_LATEST_FORMAT);
    }
    LONG Replace(HKEY root, const std::wstring& key, const std::wstring& newFile,
                 const std::wstring& oldFile) override
    {
        return RegReplaceKeyW(root, key.c_str(), newFile.c_str(), oldFile.c_str());
    }
};

// Under Wine: the files of the hives loaded through here, so that an unload can write the key back.
// Download threads load and unload at once; one lock guards the files.
class WineHives : public WindowsHives {
public:
    LONG Load(HKEY root, const std::wstring& key, const std::wstring& file) override
    {
        const bool existed = KeyExists(root, key);
        const LONG result = RegLoadKeyW(root, key.c_str(), file.c_str());
        if (result == ERROR_SUCCESS) {
            std::lock_guard<std::mutex> guard(lock_);
            files_[Name(root, key)] = FullPath(file);
        } else if (!existed && KeyExists(root, key)) {
            // Wine leaves an empty key behind a file it could not load; a key that was there
            // before the load is someone else's and stays.
            RegUnLoadKeyW(root, key.c_str());
        }
        return result;
    }

    LONG Unload(HKEY root, const std::wstring& key) override
    {
        std::wstring file;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const auto found = files_.find(Name(root, key));
            if (found != files_.end())
                file = found->second;
        }
        const LONG saved = file.empty() ? ERROR_SUCCESS : SaveBack(root, key, file);
        const LONG unloaded = RegUnLoadKeyW(root, key.c_str());
        if (unloaded == ERROR_SUCCESS) {
            std::lock_guard<std::mutex> guard(lock_);
            files_.erase(Name(root, key));
        }
        return unloaded != ERROR_SUCCESS ? unloaded : saved;
    }

    LONG Replace(HKEY, const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        BASE_LOG(LogLevelError, L"HiveLayer::Replace",
                 L"Replacing a registry hive at the next start of Windows is not supported here\n");
        return ERROR_NOT_SUPPORTED;
    }

private:
    static std::wstring Name(HKEY root, const std::wstring& key)
    {
        std::wstring name = std::to_wstring(reinterpret_cast<uintptr_t>(root)) + L"\\" + key;
        for (wchar_t& c : name)
            c = static_cast<wchar_t>(std::towupper(c));
        return name;
    }

    // Wine's unload drops the key's changes; Windows writes them to the hive's file. Saving onto
    // the loaded file itself works under Wine, which holds no lock on it.
    static LONG SaveBack(HKEY root, const std::wstring& key, const std::wstring& file)
    {
        ScopedRegKey opened;
        LONG result = opened.Open(root, key, KEY_READ);
        if (result == ERROR_SUCCESS)
            result = RegSaveKeyExW(opened.Get(), file.c_str(), nullptr, REG_LATEST_FORMAT);
        if (result != ERROR_SUCCESS)
            BASE_LOG(LogLevelError, L"HiveLayer::Unload", L"Changes to %s not written back to %s: %d\n", key.c_str(),
                     file.c_str(), static_cast<int>(result));
        return result;
    }

    std::mutex lock_;
    std::map<std::wstring, std::wstring> files_;
};

std::atomic<HiveLayer*> g_installed{nullptr};

} // namespace

HiveLayer& SystemHiveLayer()
{
    static WindowsHives windows;
    static WineHives wine;
    return RawDevice::RunningOnWine() ? static_cast<HiveLayer&>(wine) : windows;
}

HiveLayer& Hives()
{
    HiveLayer* installed = g_installed.load();
    return installed != nullptr ? *installed : SystemHiveLayer();
}

HiveLayerScope::HiveLayerScope(HiveLayer& layer) : previous_(g_installed.exchange(&layer))
{
}

HiveLayerScope::~HiveLayerScope()
{
    g_installed.store(previous_);
}
