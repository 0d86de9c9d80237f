#pragma once
#include <windows.h>

#include <string>

// Our layer over the registry calls that load, unload, save and replace whole hives. On Windows
// each is the system's call. Wine has them only in part (its own text format, no write-back, no
// replacement), so under Wine:
// - a load that fails leaves no key behind (Wine leaves an empty one);
// - an unload first saves the loaded key back to the file it was loaded from, as Windows writes a
//   loaded hive's changes back;
// - a replacement fails with ERROR_NOT_SUPPORTED and says so in the log, never reporting success.
// Saving needs the backup privilege and loading the restore privilege on both. Results are the
// registry's error codes (ERROR_SUCCESS on success).
//
// Tests install a double of their own (HiveLayerScope). Every layer may be called from any thread.
class HiveLayer {
public:
    virtual ~HiveLayer() = default;

    // Loads the hive file `file` as the key `key` of `root`.
    virtual LONG Load(HKEY root, const std::wstring& key, const std::wstring& file) = 0;
    // Unloads the key `key` of `root`, its changes kept in its file.
    virtual LONG Unload(HKEY root, const std::wstring& key) = 0;
    // Saves `key` and its subkeys to `file` in the latest hive format, without security attributes.
    // Windows refuses a file that exists; Wine overwrites it.
    virtual LONG Save(HKEY key, const std::wstring& file) = 0;
    // Has Windows switch the hive of `key` under `root` to `newFile` at its next start, keeping the
    // replaced file as `oldFile`.
    virtual LONG Replace(HKEY root, const std::wstring& key, const std::wstring& newFile,
                         const std::wstring& oldFile) = 0;
};

// The system's calls, with Wine's gaps handled as above.
HiveLayer& SystemHiveLayer();

// The layer in use: the one a test installed, else the system's.
HiveLayer& Hives();

// Installs a layer (a test's double) for its lifetime, process-wide; the previous one comes back
// afterwards. The layer must outlive the scope; it is called from whichever threads use the hive
// tools meanwhile.
class HiveLayerScope {
public:
    explicit HiveLayerScope(HiveLayer& layer);
    ~HiveLayerScope();
    HiveLayerScope(const HiveLayerScope&) = delete;
    HiveLayerScope& operator=(const HiveLayerScope&) = delete;

private:
    HiveLayer* previous_;
};
