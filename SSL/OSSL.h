#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SSL/ReplyHandOff.h"

class TlsSession;
class XInventory;
class XRep;
struct ChunkWork;
struct XFile;
struct XHash;

// Whether chunks and inventories go with the phrase's token: the option is on and the user has a
// phrase.
bool PrivateKeyEncryptionOn();

// A repository text names a local repository when it is a path on a drive letter or a share (UNC),
// whether or not it opens now, when it has no dot, or when it names a folder that exists.
bool IsLocalRepository(const std::string& host);

// The repository's port: every repository host is reached there.
constexpr uint16_t kRepositoryPort = 443;

// The protocol client of one repository session. In TLS mode it holds the connection, answers
// the login and runs the receive thread (openssl_r) that collects replies and payloads, while the
// owner's thread sends one command at a time and waits for its reply. In local mode it holds the
// folders of a local repository "VUVOZAVI" and every command works on files there.
//
// It owns the TLS session, the receive thread and the hand-off between them; the thread is joined
// before the object goes. One owner thread uses it at a time; the receive thread touches only the
// session and the hand-off. A session that ended stays ended: the owner makes a new client.
class OSSL {
public:
    OSSL();
    ~OSSL();
    OSSL(const OSSL&) = delete;
    OSSL& operator=(const OSSL&) = delete;

    // Opens a local or TLS session and logs in: 1 logged in, 0 not (Message() tells the user why).
    int Connect(const std::string& host, const std::string& user, const std::string& password);
    // Sends one command line and waits up to `waitMs` for its whole reply (Reply()). False at once
    // when the session has ended or the line could not be written; a wait that runs out ends the
    // session, since its reply, coming later, would be taken for the next command's.
    bool SendCMD(const std::string& line, uint32_t waitMs);
    // The end of a wait that ran out: logs "Timeout\n"; false.
    bool Wait();
    // Ends a TLS session (its receive thread is woken and joined); 1.
    int Disconnect();

    // The validated inventories of the repository into `text`; ages the repository's (local) and
    // the history folder's copies of runs the repository no longer holds; with `listingValue` 0
    // offers to download the ones the history folder lacks. 1 done, 0 the listing was incomplete
    // (nothing aged, nothing offered).
    int ListInventories(std::string& text, uint8_t listingValue);
    // The largest user file a download takes. Inventory archives stay far below it; a larger
    // announcement is a server's fault, and taking it would have the session make room for it.
    static constexpr int32_t kMaxUserFileBytes = 1 << 30;
    // Fetches a user file (an inventory) into the Temp folder: 1 when it came whole and is longer
    // than 20 bytes. An announcement above kMaxUserFileBytes is refused before the payload is asked
    // for, and ends the session.
    int DownloadFile(const std::string& name);
    // The same for a program-update file (no counters).
    int DownloadUpdate(const std::string& name);
    // The repository's list of updates into `text` (unchanged for a local repository): 1, or 0 when
    // no whole reply came (the session then ended).
    int ListUpdates(std::string& text);
    // Changes the user's password in the repository: 1 changed, 0 not.
    int AlterPassword(const std::string& newPassword);

    // Sends the saved inventory at `path` (its data stream) under `name` and appends the digests
    // the repository lacks to the current inventory's upload list; `hashList` receives the list as
    // it came (the last digest missing, for a local repository). 1 done, 0 failed: a failed
    // exchange ends the session, so the owner's next check reconnects.
    int SendInventory(const std::wstring& path, const std::wstring& name, std::string& hashList);
    // Asks the repository whether it holds every chunk of the inventory `name`; `missing` receives
    // the digests it lacks ("HEX|" each). A local repository then keeps the validated copy.
    bool ValidateInventory(const std::wstring& name, std::string& missing);
    // Stores one chunk under `name`: 1 stored, 2 the repository already held it, 0 not.
    int SendData(std::wstring name, const uint8_t* bytes, int32_t count);
    // A write into the local repository failed with the system's `error`: the job notes what it
    // shows of the repository (a full disk, its folder gone) for the summary.
    void NoteWriteFailure(unsigned long error) const;
    // The same for a write of `path`: a folder standing at a chunk's name is noted as that.
    void NoteWriteFailure(unsigned long error, const std::wstring& path) const;
    // Notes a folder standing at the chunk file's name `path`; false (nothing noted) when none does.
    bool NoteChunkNameTaken(const std::wstring& path) const;
    // Restores one file of the current inventory into `folder` (ending with "\"): its chunks,
    // each verified, written under a name of its own in that folder, then put in place (or
    // registered to take its place at the next start of Windows). 1 placed or registered, 0
    // failed (nothing partial left, the original kept), -1 the chunk cipher could not be set up.
    int DownloadXFile(XFile* file, const std::wstring& folder);
    // The system's error of the last restored file's failed write into its destination (its
    // temporary could not be made or written: a full disk, a folder gone); 0 when the last
    // download failed otherwise or did not fail.
    unsigned long DestinationError() const { return destinationError_; }
    // Whether the last restored file failed as the local repository holds no file of one of its
    // chunks (gone from its data area, not merely unreadable).
    bool ChunkMissing() const { return chunkMissing_; }
    // The local repository's data area (its chunk index's root); empty for a TLS session.
    const std::wstring& DataArea() const { return dataArea_; }

    bool LoggedIn() const { return handOff_.connected && handOff_.authorised; }
    // Forgets the login so that the owner's next check reconnects; the session is ended.
    void DropLogin();
    bool Local() const { return local_; }
    // The user answered CANCEL to creating the local repository or the user in it: the login was
    // declined, not lost, and asking again would only repeat the question.
    bool Declined() const { return declined_; }
    bool Ended() const { return handOff_.Ended(); }
    // What the user is shown about the session: the server's login answer or our own message.
    std::wstring Message() const;
    // The reply of the last command.
    const std::string& Reply() const { return reply_; }
    // Bytes of the last payload that arrived.
    int32_t PayloadReceived() const { return handOff_.PayloadReceived(); }
    // The bytes held for payloads now (received or not).
    size_t PayloadRoomSize() const { return handOff_.PayloadRoomSize(); }

    // The standard wait of a command, the login's and the connect's limit, and how long a payload
    // may stall (milliseconds).
    uint32_t timeout = 15000;
    // The destination this client serves: its history folder, key and counters. -1: the current
    // destination when it is used.
    int destination = -1;
    // Whether a local login may make the repository's folders (asking first): a login the user
    // asked for, and a job's first connection. A job's later connections (its reconnects, its
    // upload and download threads) make none: one that finds the repository's folder, its USER or
    // DATA folder or the user's file gone is refused, asks nothing, and notes the repository
    // unreachable, so that the job stops with that cause instead of writing into an empty folder.
    bool makesFolders = true;
    // Whether a login that makes folders makes a DATA folder that a repository holding backups
    // lost: only a backup's first connection does, to write into. Any other leaves the loss on
    // disk for the next backup to meet, and its later connections find no chunk there.
    bool makesLostData = false;

    // What the login found of a repository that kept backups but lost its DATA folder.
    enum class DataLoss { None, LeftUnmade, MadeAnew };
    DataLoss DataLossFound() const { return dataLoss_; }
    // Whether the login replaced the key of a repository that held backups (its file missing, or
    // not readable), and whether the file was missing.
    bool KeyMadeAnew() const { return keyMadeAnew_; }
    bool KeyWasMissing() const { return keyWasMissing_; }
    const std::wstring& Root() const { return root_; }

private:
    friend void openssl_r(OSSL& client);

    int ConnectTls(const std::string& host, const std::string& user, const std::string& password);
    int ConnectLocal(const std::string& host, const std::string& user, const std::string& password);
    // Refuses a local login of a job's later connection that found `missing` gone (one of the
    // repository's folders, or a file of it): 0.
    int RefuseLocalGone(const std::wstring& missing);
    // Logs and notes for the job's summary that the repository's DATA folder was missing and made
    // anew while the repository kept backups.
    void NoteDataMadeAnew();
    // Logs that the repository's DATA folder is missing while it kept backups, and was left so.
    void NoteDataLeftUnmade();
    // Logs and notes for the job's summary that the key of a repository that held backups was
    // replaced.
    void NoteKeyMadeAnew(const std::wstring& keyFile, bool missing);
    // Refuses a job's later connection that found the key file replaced since its first one: 0.
    int RefuseKeyChanged(const std::wstring& keyFile);
    int DestinationIndex() const;
    // Writes one line; false (and the session ended) when it could not be written.
    bool SendLine(const std::string& line);
    // Ends the session: the hand-off released, the receive thread stopped and joined (the payload's
    // room goes back with it, or at the end of the transfer that reads it).
    void EndSession(const std::wstring& reason);
    // Acknowledges an announced payload of `count` bytes with "OK" and waits until it is whole.
    // Otherwise the session ends; what came stays in the room until the caller's transfer ends.
    bool ReceivePayload(int32_t count);
    int Download(const std::string& name, const wchar_t* function, bool count);
    // Writes payload bytes; false (and the session ended) when they could not be written.
    bool SendBytes(const uint8_t* bytes, size_t length);
    // Waits for the next reply without sending anything.
    bool AwaitReply(uint32_t waitMs);
    // Takes the list a "Receive" reply announces: 1 whole, 0 short (what came is in `list`), -1
    // no announcement or one refused (the session is ended).
    int TakeAnnouncedList(XInventory& inventory, std::string& list);
    int SendInventoryLocal(XInventory& inventory, std::string& hashList);
    int SendInventoryTls(XInventory& inventory, const std::wstring& path, const std::wstring& name,
                         std::string& hashList);
    bool ValidateLocal(XInventory& inventory, const std::wstring& name, std::string& missing);
    bool ValidateTls(XInventory& inventory, const std::wstring& name, std::string& missing);
    int SendDataLocal(const std::wstring& name, const uint8_t* bytes, int32_t count);
    int SendDataTls(const std::wstring& name, const uint8_t* bytes, int32_t count);
    // This repository's own chunk index (loaded when the current one is another's).
    std::shared_ptr<XRep> OwnRep();
    // Waits for the index to be ready, passing the checkpoint; false when it failed or the job ended.
    bool WaitForRep(XRep& rep);
    // Whether the chunk's file is in the data area in a form this backup can restore.
    bool ChunkFileHeld(const uint8_t* digest) const;
    // The path of a folder standing where the chunk's file belongs (the plain name, or under a
    // phrase any name of the phrase's form); empty when there is none to look at.
    std::wstring FolderAtChunkName(const uint8_t* digest) const;
    int DownloadLocal(const std::string& name, const std::wstring& target, const wchar_t* function, bool count);
    int DownloadTls(const std::string& name, const std::wstring& target, const wchar_t* function, bool count);
    // One chunk of a restored file from the first source that holds it, verified, into the
    // work's buffer: 1, 0 failed, -1 no cipher.
    int FetchChunk(const XHash& chunk, ChunkWork& work);
    int FetchHostChunk(const XHash& chunk, ChunkWork& work);
    bool ListLocal(std::string& text, std::vector<std::string>& lines);
    bool ListTls(std::string& text, std::vector<std::string>& lines);
    void AgeLocalInventories(const std::vector<std::string>& lines);
    void AgeHistory(const std::wstring& history, const std::vector<std::string>& lines);
    void OfferMissing(const std::vector<std::string>& missing, const std::wstring& history, int destination);

    std::unique_ptr<TlsSession> tls_;
    std::thread receiver_;
    ReplyHandOff handOff_;
    std::string reply_;
    std::wstring ownMessage_;
    std::string user_;
    int number_ = 0;

    bool local_ = false;
    bool declined_ = false;
    unsigned long destinationError_ = 0;
    bool chunkMissing_ = false;
    DataLoss dataLoss_ = DataLoss::None;
    bool keyMadeAnew_ = false;
    bool keyWasMissing_ = false;
    std::wstring root_;
    std::wstring userArea_;
    std::wstring dataArea_;
    std::wstring userFolder_;
};

// The receive thread of a TLS session.
void openssl_r(OSSL& client);

// Called by a local connection once it holds the repository's setup lock, before it reads the
// repository's key; null in the product. Tests change the repository there, between a
// connection's first checks and its reads.
extern void (*g_LocalSetupHeld)();
