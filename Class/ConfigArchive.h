#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The envelope of the small configuration files ("Options.cfg", "User.cfg", the repository user
// files, "Excludes.cfg", "RepKey.cfg"): a zip archive with one member "F" under the fixed archive
// password, holding a short text of lines.

extern const char kArchivePassword[];

// Limits of the 8-bit configuration files.
constexpr size_t kConfigWriteLimit = 5000;        // text bytes stored must stay below this
constexpr uint32_t kOptionsArchiveRoom = 20010;
constexpr uint32_t kUserArchiveRoom = 30010;
constexpr size_t kConfigReadLimit = 20000;
constexpr size_t kConfigLargeReadLimit = 200000;  // "Excludes.cfg" and "RepKey.cfg"

enum class ConfigOutcome { Missing, Unopenable, Corrupt, Text };

struct ConfigRead {
    ConfigOutcome outcome = ConfigOutcome::Missing;
    std::string bytes; // the member's bytes as extracted (empty when it could not be)
    std::string text;  // the bytes up to the first zero byte
};

// Who may read a written file: what its folder gives (the options, the exclusions), or SYSTEM and
// the Administrators alone (Base/AdminOnlyAccess.h), for a file that holds secrets.
enum class ConfigAccess { FolderDefault, AdminOnly };

// Stores `storeLength` bytes of `data` as the member "F". The new file is created with `access`
// before a byte is written to it, beside the old one under the first free temporary name of
// "<file>.new", "<file>.new2" and on (a name taken by a folder or by a file that can't be deleted
// is passed over, never emptied), and keeps its access list as it replaces the old one. The old
// file is replaced only when the whole new archive has been written; a text at or over
// `writeLimit`, a zip failure or a failed write keeps the old file and logs why. True when the new
// file is in place.
bool WriteConfigArchive(const std::wstring& path, const void* data, size_t storeLength, size_t writeLimit,
                        uint32_t archiveRoom, const char* password,
                        ConfigAccess access = ConfigAccess::FolderDefault);

// Writes the file at `path` anew, its bytes unchanged, with `access`: a new file made with that
// access list is moved over it, as a save does. Files of more than `readLimit` bytes are not
// copied. True when the new file is in place; false, with a log line, otherwise.
bool RewriteConfigFile(const std::wstring& path, size_t readLimit, ConfigAccess access);

// Reads at most `readLimit` bytes of the file and extracts its first member (at most `readLimit`
// bytes). An archive that can't be opened or a member that can't be extracted (wrong password,
// damaged) gives the Text outcome with an empty text; g_ZipReaderError tells why.
ConfigRead ReadConfigArchive(const std::wstring& path, size_t readLimit, const char* password);

// The non-empty lines of a text split at "\n" (runs of line feeds count as one).
std::vector<std::string> ConfigLines(const std::string& text);
// A value line without its enclosing "<" and ">".
std::string ConfigValue(const std::string& line);
