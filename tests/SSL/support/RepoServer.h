#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The repository test server (tests/SSL/repo_server.py) as a test program sees it: its address,
// its folder store, and the control connection that scripts its knobs and reads its transcript.
// The CTest fixture starts one per test program and names it in the environment:
// ORVEL_REPO_SERVER (its address) and ORVEL_REPO_SERVER_DIR (its folder, as a Windows path).
class RepoServer {
public:
    RepoServer();

    // False when the fixture named no server (the program was started by hand).
    bool Available() const { return !address_.empty(); }
    const std::string& Address() const { return address_; }

    // One request of the control protocol; the answer line ("OK ..." or "ERR ...").
    std::string Request(const std::string& line) const;
    // Default knobs, no users, empty transcript, open sessions closed.
    void Reset() const;
    void User(const std::string& name, const std::string& password) const;
    void Knob(const std::string& name, const std::string& value) const;
    // Closes every open session.
    void Drop() const;
    // Waits until `count` sessions have ended since the last reset.
    bool WaitClosed(int count, uint32_t ms) const;

    struct Event {
        int session;
        std::string kind; // OPEN, TLS, TLS-FAIL, LINE, LOGIN, CLOSE
        std::string text;
    };
    std::vector<Event> Transcript() const;
    // The lines the server received, in order (of every session, or of one).
    std::vector<std::string> Lines(int session = 0) const;
    // How many sessions were opened since the last reset.
    int Sessions() const;

    // The store folder of a user (created), where the server keeps that user's files.
    std::wstring StoreFolder(const std::string& user) const;
    // Removes every file of a user's store folder.
    void ClearStore(const std::string& user) const;

private:
    std::string address_;
    std::wstring folder_;
};

// Adds the certificate of a PEM file to a ROOT store (CryptoAPI; no dialog): the local machine's,
// or the current user's for `currentUser`.
bool TrustCertificateFile(const std::wstring& pemPath, bool currentUser = false);
// Removes it again by deleting its registry key: under Wine a deletion through CryptoAPI reports
// success and keeps the certificate.
bool DistrustCertificateFile(const std::wstring& pemPath, bool currentUser = false);

// The root ("W:\\") of a drive letter that no drive holds now (the prefix's fixtures link some).
std::string UnusedDriveRoot();
