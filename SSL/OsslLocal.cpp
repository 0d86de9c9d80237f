#include "SSL/OSSL.h"

#include "Class/PasswordVerifier.h"
#include "Class/RepFolders.h"
#include "Class/RepositoryFaults.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "Class/XRep.h"
#include "Class/XUser.h"
#include "SSL/InputChecks.h"
#include "Base/DialogPort.h"
#include "Class/RepKey.h"
#include "Base/TextConvert.h"

#include <windows.h>

#include <cwctype>
#include <map>
#include <mutex>
#include <set>

namespace {

// Connections of several upload threads are set up at once: the repository's folders and key
// file, the user's folders derived from that key, the current chunk index and the user file are
// each made by one of them and found by the others. Never held while a dialog waits for the user.
std::mutex& LocalSetupLock()
{
    static std::mutex lock;
    return lock;
}

// Writes the repository's user file under the setup lock. Saving it points the current history
// folder at the service's; the user's own environment gives the local repository's folder back.
int SaveUserFile(XUser& stored, const std::wstring& userFile)
{
    std::lock_guard<std::mutex> setup(LocalSetupLock());
    const int saved = stored.saveRep(userFile);
    g_User.UpdateEnv();
    return saved;
}

// The DATA folders of repositories that kept backups, found missing by a connection that left them
// unmade (a login, a restore): the later connections of that road meet the loss as their first one
// judged it, and read no chunk from it, instead of refusing a folder gone meanwhile. Under the setup
// lock; a connection that finds the folder there, or makes it anew, takes its name out.
struct FolderNameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

std::set<std::wstring, FolderNameLess>& LostDataAreas()
{
    static std::set<std::wstring, FolderNameLess> areas;
    return areas;
}

bool DataLossHeld(const std::wstring& data)
{
    std::lock_guard<std::mutex> setup(LocalSetupLock());
    return LostDataAreas().count(data) != 0;
}

// What a first connection judged of a repository's key file: the key (empty for a file that holds
// no usable one) and the file as it then was. A job's later connections hold to that judgement
// while the file stays as it was. Under the setup lock.
struct KeyJudged {
    std::string key;
    bool there = false;
    uint64_t size = 0;
    FILETIME written = {};
};

std::map<std::wstring, KeyJudged, FolderNameLess>& JudgedKeys()
{
    static std::map<std::wstring, KeyJudged, FolderNameLess> keys;
    return keys;
}

KeyJudged KeyFileNow(const std::wstring& path)
{
    KeyJudged now;
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return now;
    now.there = true;
    now.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    now.written = info.ftLastWriteTime;
    return now;
}

bool SameFile(const KeyJudged& a, const KeyJudged& b)
{
    return a.there == b.there && a.size == b.size && CompareFileTime(&a.written, &b.written) == 0;
}

// How a job's later connection finds the repository's key file against its first one's judgement.
enum class KeyCheck { Held, Gone, Changed, Unreadable };

KeyCheck CheckJudgedKey(const std::wstring& root)
{
    const std::wstring path = root + L"\\RepKey.cfg";
    const KeyJudged now = KeyFileNow(path);
    if (!now.there)
        return KeyCheck::Gone;
    auto judged = JudgedKeys().find(root);
    if (judged == JudgedKeys().end())
        return ReadRepKey(root).empty() ? KeyCheck::Unreadable : KeyCheck::Held;
    if (SameFile(judged->second, now))
        return KeyCheck::Held;
    // Rewritten with the same key (copied back, touched): still the repository the job began with.
    if (ReadRepKey(root) != judged->second.key)
        return KeyCheck::Changed;
    const std::string key = judged->second.key;
    judged->second = now;
    judged->second.key = key;
    return KeyCheck::Held;
}

bool HoldsChunkFolders(const std::wstring& data)
{
    std::vector<std::wstring> folders;
    if (!ListSubfolders(data + L"\\", folders))
        return false;
    for (const std::wstring& name : folders)
        if (name.size() == 1 && std::iswxdigit(name[0]))
            return true;
    return false;
}

bool FolderExists(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder the user chose, ending in a backslash, that holds the repository folder `root`.
std::wstring ChosenFolder(const std::wstring& root)
{
    const size_t last = root.rfind(L'\\');
    return last == std::wstring::npos ? root : root.substr(0, last + 1);
}

// Whether the folder that holds `folder` is there: a drive root has none.
bool HolderThere(std::wstring folder)
{
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    const size_t last = folder.rfind(L'\\');
    return last != std::wstring::npos && FolderExists(folder.substr(0, last + 1));
}

// The first folder gone on the way from the folder the user chose down to `path` (`path` itself
// too when it is one); empty when every one is there.
std::wstring FirstFolderGone(const std::wstring& chosen, const std::wstring& path, bool pathIsFolder)
{
    if (!FolderExists(chosen))
        return chosen;
    for (size_t at = path.find(L'\\', chosen.size()); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        const std::wstring folder = path.substr(0, at);
        if (!FolderExists(folder))
            return folder;
    }
    return pathIsFolder && !FolderExists(path) ? path : std::wstring();
}

// Every road that finds a folder of the repository gone notes it here: one whose holder is still
// there was moved away or removed, and no drive or share is to be connected for it.
void NoteFault(int destination, RepositoryFault fault, const std::wstring& folder, unsigned long error = 0)
{
    if (fault == RepositoryFault::Unreachable && HolderThere(folder))
        fault = RepositoryFault::Moved;
    if (XInventory* inventory = g_Inventory)
        inventory->statistics.repositoryFaults.Note(destination, fault, folder, error);
}

} // namespace

void (*g_LocalSetupHeld)() = nullptr;

void OSSL::NoteWriteFailure(unsigned long error) const
{
    // The first folder on the way to the data that is gone is the one that could not be reached:
    // the folder the user chose (its drive or share lost, a drive letter left empty), the
    // repository in it (moved away, the drive still there), or its DATA folder.
    const std::wstring chosen = ChosenFolder(root_);
    std::wstring missing;
    for (const std::wstring* folder : {&chosen, &root_, &dataArea_}) {
        if (!FolderExists(*folder)) {
            missing = *folder;
            break;
        }
    }
    const RepositoryFault cause = WriteFailureCause(error, missing.empty());
    const std::wstring& named =
        cause == RepositoryFault::Unreachable ? missing : (cause == RepositoryFault::DiskFull ? chosen : root_);
    NoteFault(DestinationIndex(), cause, named, error);
}

void OSSL::NoteWriteFailure(unsigned long error, const std::wstring& path) const
{
    // A folder standing at a chunk's name keeps that chunk out of every backup until it is moved.
    if (error == ERROR_ALREADY_EXISTS && NoteChunkNameTaken(path))
        return;
    NoteWriteFailure(error);
}

bool OSSL::NoteChunkNameTaken(const std::wstring& path) const
{
    if (path.empty() || !FolderExists(path))
        return false;
    NoteFault(DestinationIndex(), RepositoryFault::ChunkNameTaken, path);
    return true;
}

void OSSL::NoteDataLeftUnmade()
{
    dataLoss_ = DataLoss::LeftUnmade;
    XLOG(LogLevelError, L"OSSL::Connect",
         L"The repository's DATA folder %s is missing: earlier backups in it can no longer be restored; the next "
         L"backup makes it anew\n",
         dataArea_.c_str());
}

void OSSL::NoteDataMadeAnew()
{
    dataLoss_ = DataLoss::MadeAnew;
    XLOG(LogLevelError, L"OSSL::Connect",
         L"The repository's DATA folder %s was missing and was made anew: earlier backups in it can no longer be "
         L"restored\n",
         dataArea_.c_str());
    if (XInventory* inventory = g_Inventory)
        inventory->statistics.repositoryFaults.NoteDataMadeAnew(DestinationIndex(), dataArea_);
}

void OSSL::NoteKeyMadeAnew(const std::wstring& keyFile, bool missing)
{
    keyMadeAnew_ = true;
    keyWasMissing_ = missing;
    XLOG(LogLevelError, L"OSSL::Connect",
         L"The repository's key %s %s and was made anew: this computer's earlier history of the repository stays "
         L"in its old folder\n",
         keyFile.c_str(), missing ? L"was missing" : L"could not be read");
    if (XInventory* inventory = g_Inventory)
        inventory->statistics.repositoryFaults.NoteKeyMadeAnew(DestinationIndex(), keyFile, missing);
}

int OSSL::RefuseKeyChanged(const std::wstring& keyFile)
{
    ownMessage_ = L"Repository Not Available.";
    XLOG(LogLevelError, L"OSSL::Connect",
         L"The repository's key %s was replaced since the job's first connection: a later connection does not "
         L"take it\n",
         keyFile.c_str());
    NoteFault(DestinationIndex(), RepositoryFault::FileChanged, keyFile);
    return 0;
}

int OSSL::RefuseLocalGone(const std::wstring& missing)
{
    ownMessage_ = L"Repository Not Available.";
    XLOG(LogLevelError, L"OSSL::Connect",
         L"The local repository lacks %s: a job's later connection makes nothing in it\n", missing.c_str());
    // A file gone from folders that are there (its key, the user's file) is missing from the
    // repository, not out of reach; one still there that can't be read is spoilt, not missing.
    // The folders are looked at now, after the file was missed: a repository moved away between
    // this connection's first look and its read of the file took the file with it, and is what the
    // job lost.
    const bool folder = missing == root_ || missing == userArea_ || missing == dataArea_;
    const std::wstring gone = FirstFolderGone(ChosenFolder(root_), missing, folder);
    if (!gone.empty()) {
        NoteFault(DestinationIndex(), RepositoryFault::Unreachable, gone);
        return 0;
    }
    const bool there = GetFileAttributesW(missing.c_str()) != INVALID_FILE_ATTRIBUTES;
    NoteFault(DestinationIndex(), there ? RepositoryFault::FileUnreadable : RepositoryFault::FileMissing, missing);
    return 0;
}

int OSSL::ConnectLocal(const std::string& host, const std::string& user, const std::string& password)
{
    XLOG(LogLevelError, L"OSSL::Connect", L"Local Repository\n");
    local_ = true;
    std::wstring folder = ToWide(host);
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    if (!FolderExists(folder)) {
        ownMessage_ = L"Repository Not Available.";
        // A job that reconnects after a failure learns why: the folder is gone.
        NoteFault(DestinationIndex(), RepositoryFault::Unreachable, folder);
        return 0;
    }
    XLOG(LogLevelError, L"OSSL::Connect", L"Local Repository Path: %s\n", folder.c_str());
    // The name becomes a folder and a file of the repository: it is checked before anything is made.
    if (!IsLocalUserName(user)) {
        ownMessage_ = L"This user name can't be used in a local repository.";
        XLOG(LogLevelError, L"OSSL::Connect", L"User name refused for a local repository\n");
        return 0;
    }
    root_ = folder + L"VUVOZAVI";
    userArea_ = root_ + L"\\USER";
    dataArea_ = root_ + L"\\DATA";
    userFolder_ = userArea_ + L"\\" + ToWide(user_);
    if (!makesFolders) {
        // A job's later connection: what went away since its first one is not made again empty.
        for (const std::wstring* path : {&root_, &userArea_})
            if (!FolderExists(*path))
                return RefuseLocalGone(*path);
        // A DATA folder the road's first connection already found lost is that loss, not a
        // folder gone meanwhile: its chunks are missing, as they are to that connection.
        if (!FolderExists(dataArea_) && !DataLossHeld(dataArea_))
            return RefuseLocalGone(dataArea_);
        // Nor is its key made anew: a new key would plant a file in the repository and move the
        // job's history to another folder, away from the inventory the first connection found.
        const std::wstring keyFile = root_ + L"\\RepKey.cfg";
        if (GetFileAttributesW(keyFile.c_str()) == INVALID_FILE_ATTRIBUTES)
            return RefuseLocalGone(keyFile);
    } else if (!FolderExists(root_) &&
               !AskOkCancel(L"A Local Repository does not exist on " + ToWide(host) +
                            L"\n Would you like to create one?")) {
        ownMessage_ = L"Repository Does not exist.";
        declined_ = true;
        NoteFault(DestinationIndex(), RepositoryFault::NotMade, root_);
        return 0;
    }
    std::unique_lock<std::mutex> setup(LocalSetupLock());
    // A repository that kept backups but lost its DATA folder: what the earlier backups stored is
    // gone, and the user is told. Only a backup's first connection makes an empty one, to write
    // into; every other road leaves the loss on disk, so that the next backup still meets it,
    // whatever the program did in between (a restart included).
    const bool dataLost =
        FolderExists(root_) && !FolderExists(dataArea_) && HoldsKeptInventories(userArea_ + L"\\");
    const bool leaveLost = dataLost && !(makesFolders && makesLostData);
    // A key made anew for a repository that already held backups moves this computer's history of
    // it to a new folder: the user is told.
    const bool heldBackups =
        makesFolders && FolderExists(root_) && (HoldsChunkFolders(dataArea_) || HoldsKeptInventories(userArea_ + L"\\"));
    if (makesFolders)
        for (const std::wstring* path : {&root_, &userArea_, &userFolder_, &dataArea_})
            if (path != &dataArea_ || !leaveLost)
                CreateDirectoryW(path->c_str(), nullptr);
    if (g_LocalSetupHeld != nullptr)
        g_LocalSetupHeld();
    const int index = DestinationIndex();
    const std::wstring keyFile = root_ + L"\\RepKey.cfg";
    if (makesFolders) {
        const RepKeyJudgement judged = JudgeRepKey(root_);
        if (index >= 0 && static_cast<size_t>(index) < g_User.repositoryKeys.size())
            g_User.repositoryKeys[index] = judged.key;
        KeyJudged& kept = JudgedKeys()[root_];
        kept = KeyFileNow(keyFile);
        kept.key = judged.key;
        if (judged.Made() && heldBackups) {
            NoteKeyMadeAnew(keyFile, judged.origin == RepKeyOrigin::MadeForMissing);
            // The new history folder lacks the repository's kept backups: the Restore Explorer
            // lists them and offers them, as it does for any backup missing from the history.
            if (HoldsKeptInventories(userArea_ + L"\\"))
                g_User.inventoriesMissing = 1;
        }
    } else {
        // Read only, as the job's environment keeps the key its first connection judged: refused
        // only when the file went away or was replaced by another since.
        switch (CheckJudgedKey(root_)) {
        case KeyCheck::Held:
            break;
        case KeyCheck::Gone:
        case KeyCheck::Unreadable:
            return RefuseLocalGone(keyFile);
        case KeyCheck::Changed:
            return RefuseKeyChanged(keyFile);
        }
    }
    if (leaveLost) {
        LostDataAreas().insert(dataArea_);
        NoteDataLeftUnmade();
    } else {
        if (!FolderExists(dataArea_)) {
            XLOG(LogLevelError, L"OSSL::Connect", L"Local Repository Path Doesn't Exist: %s\n", dataArea_.c_str());
            return 0;
        }
        LostDataAreas().erase(dataArea_);
        if (dataLost) {
            NoteDataMadeAnew();
            // An index this process still holds of the lost folder lists chunks that are gone.
            if (std::shared_ptr<XRep> stale = CurrentRepFor(dataArea_))
                ReplaceCurrentRep(stale.get(), nullptr);
        }
    }
    g_User.UpdateEnv();
    if (!leaveLost)
        OpenRep(dataArea_);

    const std::wstring userFile = userFolder_ + L"\\" + ToWide(user_) + L".usr";
    XUser stored;
    const int loaded = stored.loadRep(userFile);
    setup.unlock();
    // A file that is there but can't be read is never taken for a missing user: replacing it
    // would hand the account to whatever password is typed now.
    if (loaded < 0) {
        ownMessage_ = L"The user's file in the repository could not be read.";
        return 0;
    }
    if (loaded == 1) {
        XLOG(LogLevelError, L"OSSL::Connect", L"Local Rep User Exists: %s\n", userFile.c_str());
        if (stored.name != user_)
            return 0;
        const StoredPasswordCheck check = CheckStoredPassword(stored.password, password);
        if (check == StoredPasswordCheck::Unreadable)
            XLOG(LogLevelError, L"OSSL::Connect", L"The stored line of %s is not a verifier this program can read\n",
                 userFile.c_str());
        if (check != StoredPasswordCheck::Matches && check != StoredPasswordCheck::MatchesOlderForm) {
            ownMessage_ = L"User Password Invalid.";
            return 0;
        }
        // A file of the older form holds the password itself: it is written again with a verifier.
        if (check == StoredPasswordCheck::MatchesOlderForm) {
            stored.password = password;
            if (!SaveUserFile(stored, userFile))
                XLOG(LogLevelError, L"OSSL::Connect", L"The user file keeps its older form: %s\n", userFile.c_str());
        }
        handOff_.connected = 1;
        handOff_.authorised = 1;
        return 1;
    }
    // A job's later connection never offers to make the user again: the file went away meanwhile.
    if (!makesFolders)
        return RefuseLocalGone(userFile);
    if (user.size() < 2 || password.size() < 2)
        return 0;
    XLOG(LogLevelError, L"OSSL::Connect", L"Local Rep User Doesn't Exist (Creating): %s\n", userFile.c_str());
    if (!AskOkCancel(L"Your User does not exist in the repository on " + ToWide(host) +
                     L"\n Would you like to create the user?")) {
        ownMessage_ = L"User Does not exist.";
        declined_ = true;
        return 0;
    }
    stored.name = user_;
    stored.password = password;
    if (!SaveUserFile(stored, userFile)) {
        ownMessage_ = L"The user could not be written to the repository.";
        return 0;
    }
    handOff_.connected = 1;
    handOff_.authorised = 1;
    return 1;
}
