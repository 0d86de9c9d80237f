/*
 * Talks to a repository test server in a one-line text protocol: a request opens a TCP connection,
 * sends a line, reads the answer line and closes. The RepoServer methods build such lines, and
 * Transcript decodes the server's log into events that Lines and Sessions filter. The store
 * methods bypass the connection and work on the server's folder directly. Free functions add and
 * remove a root certificate and pick an unmapped drive letter.
 */
#include "tests/SSL/support/RepoServer.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "tests/support/TestFiles.h"

namespace {

constexpr char kControlPort[] = "4443";

std::string EnvText(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Escapes a byte outside letters, digits and - _ . ~ as a percent sign and two hex digits, so a
// value stays one word of a request: "a b" becomes "a%20b". The unsigned char keeps bytes above
// 127 in the range isalnum accepts and within two digits.
std::string Quote(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// Reverses Quote. An escape is decoded only when two characters follow the percent sign, so "%0A"
// gives a newline while a shorter tail is copied as it stands.
std::string Unquote(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Asks for the decoded size first, then decodes into a buffer of that size. A failed decode gives
// an empty string, which both certificate functions report as failure.
std::string PemToDer(const std::wstring& pemPath)
{
    const std::string pem = ReadFileBytes(pemPath);
    DWORD size = 0;
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
        return std::string();
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(&der[0]), &size, nullptr, nullptr))
        return std::string();
    der.resize(size);
    return der;
}

} // namespace

// Either variable may be missing; an empty address_ is what Available reports as no server. The
// folder is widened byte by byte, so it needs to be an ASCII path.
RepoServer::RepoServer() : address_(EnvText("ORVEL_REPO_SERVER"))
{
    const std::string folder = EnvText("ORVEL_REPO_SERVER_DIR");
    folder_.assign(folder.begin(), folder.end());
    for (wchar_t& c : folder_)
        if (c == L'/')
            c = L'\\';
    // Winsock has to be started before Request calls getaddrinfo, and once per process is enough
    // for however many RepoServer objects exist.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

// A server that can't be reached is reported as an "ERR" answer, so callers need to test only for
// the "OK" prefix.
std::string RepoServer::Request(const std::string& line) const
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(address_.c_str(), kControlPort, &hints, &found) != 0)
        return "ERR no address";
    const SOCKET control = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    const bool connected = connect(control, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    if (!connected) {
        closesocket(control);
        return "ERR no connection";
    }
    const std::string request = line + "\n";
    send(control, request.data(), static_cast<int>(request.size()), 0);
    std::string answer;
    char buffer[65536];
    // TCP may deliver the answer in pieces, so reading goes on until the data ends with a newline,
    // the server closes or recv fails. A transcript arrives percent-encoded, so its inner newlines
    // don't end the loop early.
    for (;;) {
        const int got = recv(control, buffer, sizeof(buffer), 0);
        if (got <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(got));
        if (!answer.empty() && answer.back() == '\n')
            break;
    }
    closesocket(control);
    if (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

void RepoServer::Reset() const
{
    Request("RESET");
}

void RepoServer::User(const std::string& name, const std::string& password) const
{
    Request("USER " + Quote(name) + " " + Quote(password));
}

// Only the value is encoded; the knob's name goes out as it is and must not contain a space.
void RepoServer::Knob(const std::string& name, const std::string& value) const
{
    Request("KNOB " + name + " " + Quote(value));
}

void RepoServer::Drop() const
{
    Request("DROP");
}

// The waiting is done by the server, and recv blocks here until it answers. A failed connection
// also counts as false.
bool RepoServer::WaitClosed(int count, uint32_t ms) const
{
    return Request("WAIT-CLOSED " + std::to_string(count) + " " + std::to_string(ms)).rfind("OK", 0) == 0;
}

// Splits the decoded text into lines of session, kind and text: "2 LINE a b" becomes session 2,
// kind "LINE", text "a b". A failed request gives an empty list, just like an empty transcript.
std::vector<RepoServer::Event> RepoServer::Transcript() const
{
    std::vector<Event> events;
    const std::string answer = Request("TRANSCRIPT");
    if (answer.rfind("OK ", 0) != 0)
        return events;
    const std::string text = Unquote(answer.substr(3));
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t first = line.find(' ');
        // Only the first two spaces separate fields, so the text may hold more; a line with fewer
        // than two is skipped.
        const size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
        if (second != std::string::npos)
            events.push_back({std::atoi(line.substr(0, first).c_str()), line.substr(first + 1, second - first - 1),
                              line.substr(second + 1)});
        start = end + 1;
    }
    return events;
}

// Fetches the transcript anew on each call; session 0 selects the lines of all sessions.
std::vector<std::string> RepoServer::Lines(int session) const
{
    std::vector<std::string> lines;
    for (const Event& event : Transcript())
        if (event.kind == "LINE" && (session == 0 || event.session == session))
            lines.push_back(event.text);
    return lines;
}

int RepoServer::Sessions() const
{
    int count = 0;
    for (const Event& event : Transcript())
        count += event.kind == "OPEN" ? 1 : 0;
    return count;
}

// The results of CreateDirectoryW are ignored because the folders may already exist. The user's
// name is used unencoded as the folder's name.
std::wstring RepoServer::StoreFolder(const std::string& user) const
{
    const std::wstring store = folder_ + L"\\store";
    CreateDirectoryW(store.c_str(), nullptr);
    const std::wstring folder = store + L"\\" + std::wstring(user.begin(), user.end());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Creates the folder if it was missing. DeleteFileW doesn't remove directories, so subfolders
// stay.
void RepoServer::ClearStore(const std::string& user) const
{
    const std::wstring folder = StoreFolder(user);
    for (const std::wstring& name : ListNames(folder))
        DeleteFileW((folder + L"\\" + name).c_str());
}

bool TrustCertificateFile(const std::wstring& pemPath, bool currentUser)
{
    const std::string der = PemToDer(pemPath);
    if (der.empty())
        return false;
    HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                    currentUser ? CERT_SYSTEM_STORE_CURRENT_USER : CERT_SYSTEM_STORE_LOCAL_MACHINE,
                                    L"ROOT");
    if (root == nullptr)
        return false;
    // Replacing an existing entry lets a repeated call succeed when the certificate is already in
    // the store.
    const BOOL added = CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                        nullptr);
    CertCloseStore(root, 0);
    return added != FALSE;
}

// Needs the PEM file again, because the registry key is named after the certificate's SHA-1 hash.
bool DistrustCertificateFile(const std::wstring& pemPath, bool currentUser)
{
    const std::string der = PemToDer(pemPath);
    if (der.empty())
        return false;
    PCCERT_CONTEXT certificate = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    if (certificate == nullptr)
        return false;
    BYTE hash[20];
    DWORD size = sizeof(hash);
    const BOOL hashed = CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size);
    CertFreeCertificateContext(certificate);
    if (!hashed)
        return false;
    // The prefix has 56 characters and the 20 hash bytes add 40 upper-case hex digits, so 96 and
    // the terminator fit.
    wchar_t key[128] = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    for (DWORD i = 0; i < size; ++i)
        swprintf(key + wcslen(key), 3, L"%02X", hash[i]);
    const LSTATUS status = RegDeleteKeyW(currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key);
    // A key that is already gone counts as success, so cleaning up twice does no harm.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::string UnusedDriveRoot()
{
    // Only letters no fixture ever links: fixtures of tests running at the same time link theirs
    // while this one runs, so a letter free a moment ago may be a drive when it is used. The
    // computer restore's test shows Y: and Z: while it runs: they come last.
    const DWORD used = GetLogicalDrives();
    // Bit 0 of the mask is A:, so 'B' tests bit 1. The first free letter in this order wins.
    for (const char letter : {'B', 'A', 'Z', 'Y'}) {
        if ((used & (1u << (letter - 'A'))) == 0)
            return std::string(1, letter) + ":\\";
    }
    return "B:\\";
}
