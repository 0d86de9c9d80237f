#pragma once
#include <string>

// The key of a local repository, kept in "RepKey.cfg" of its "VUVOZAVI" folder: read, created
// when missing, replaced when the file is not an archive. Empty when there is no usable key. Only
// a login outside a job and a job's first connection make a key: a key made anywhere else would
// plant a file in a repository that lost its own and move the user's history to another folder.
std::string GetRepKey(const std::wstring& folder);
// How GetRepKey came to its key: read from the file; made because the file was missing or was not
// an archive (made empty when the new file could not be written); or left empty because the file
// holds no usable key (the service's history form then serves).
enum class RepKeyOrigin { Read, MadeForMissing, MadeForCorrupt, Unusable };
struct RepKeyJudgement {
    std::string key;
    RepKeyOrigin origin = RepKeyOrigin::Read;
    bool Made() const { return origin == RepKeyOrigin::MadeForMissing || origin == RepKeyOrigin::MadeForCorrupt; }
};
RepKeyJudgement JudgeRepKey(const std::wstring& folder);
// The key the file holds, writing nothing: empty (and logged) when the file is missing or corrupt,
// empty when it can't be read.
std::string ReadRepKey(const std::wstring& folder);
// Makes a new key and writes the file; empty when the file could not be written.
std::string CreateRepKey(const std::wstring& folder);
