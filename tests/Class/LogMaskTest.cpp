#include "tests/Class/RepFixture.h"
#include "Base/LogPort.h"
#include "Base/ScopedHandle.h"
#include "Base/TextConvert.h"
#include "Class/LogMask.h"
#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "SSL/ChunkSources.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <functional>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

namespace {

// The token the stored names below were written with, and another phrase's.
const std::string kWritten = "B8E1D6C5A1F40C7E2D3A49B0C1E2F3A4";
const std::string kOther = "5F4DCC3B5AA765D61D8327DEB882CF99";
// The digest of an encrypted chunk's stored bytes: the name's third field, no secret.
const std::wstring kSealed = L"0F1E2D3C4B5A69788796A5B4C3D2E1F0";

std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(toupper(c)); });
    return text;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(tolower(c)); });
    return text;
}

class LogMaskTest : public RepFixture {
protected:
    void SetUp() override
    {
        RepFixture::SetUp();
        saved_ = {g_User.phraseMd5Hex, g_Log.detailed.load(), g_Options.privateKeyEncryption};
        // No earlier phrase: the rows show what is masked when none was ever set.
        g_User.phraseMd5Hex.clear();
        g_User.phraseMd5Hex.ForgetEarlier();
        g_Log.detailed = 1;
        g_Options.privateKeyEncryption = 1;
    }
    void TearDown() override
    {
        g_User.phraseMd5Hex = saved_.phrase;
        g_Log.detailed = saved_.detailed;
        g_Options.privateKeyEncryption = saved_.encryption;
        RepFixture::TearDown();
    }

    // A repository of its own for each line of the table.
    void FreshRepository(const std::wstring& tag)
    {
        repository_ = MakeScratchDir(L"mask-" + tag) + L"\\VUVOZAVI";
        data_ = repository_ + L"\\DATA";
        CreateDirectoryW(repository_.c_str(), nullptr);
        CreateDirectoryW(data_.c_str(), nullptr);
        CreateDirectoryW((repository_ + L"\\USER").c_str(), nullptr);
    }
    // A file in the chunk folder of `digest`, written `age` ago.
    std::wstring PutInChunkFolder(const std::vector<uint8_t>& digest, const std::wstring& name, uint64_t age,
                                  const std::string& bytes = "partial")
    {
        const std::wstring folder = ChunkFolder(data_, digest.data());
        for (size_t at = data_.size() + 1; at < folder.size(); ++at) {
            if (folder[at] == L'\\')
                CreateDirectoryW(folder.substr(0, at).c_str(), nullptr);
        }
        const std::wstring path = folder + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        const FILETIME time = CountToFileTime(now_ - age);
        const ScopedHandle file(
            CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(file);
        SetFileTime(file.Get(), &time, nullptr, &time);
        return path;
    }
    void Refresh()
    {
        auto rep = std::make_shared<XRep>(data_);
        rep->LoadOrScan();
        ASSERT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
        SetCurrentRep(rep);
        EXPECT_TRUE(rep->Refresh());
        SetCurrentRep(nullptr);
    }

    struct Saved {
        std::string phrase;
        uint8_t detailed;
        uint8_t encryption;
    } saved_;
};

// Stored chunk names and upload temporaries carry the token of the phrase they were written with;
// an older phrase's token still opens the older backups. Whatever the phrase is now (the same, an
// earlier one's, none), no line shows such a token: the lines of the refresh's ageing, of the
// repository scan and of a restore's read of a stored chunk, and a ground line that masks nothing
// of its own; the current token stays masked anywhere in a line. The digests and the third field
// of the names stay readable.
TEST_F(LogMaskTest, NoLineShowsAPhrasesToken)
{
    const std::vector<uint8_t> digest = Digest(0x6101, 1);
    const std::wstring hex = HashToHex(digest.data());
    const std::wstring stored = hex + L"." + ToWide(kWritten) + L"." + kSealed;
    const std::string shown = ToNarrow(hex) + ".********." + ToNarrow(kSealed);

    struct Line {
        const char* name;
        // Makes what the line is about and has the product write it.
        std::function<void()> write;
        // How the line begins, and what it must show of the name.
        std::string opening;
        std::string masked;
    };
    const std::vector<Line> lines = {
        {"an aged encrypted chunk",
         [&] {
             MakeChunk(digest, true);
             WriteIndexFile(L"Orvel-2030-02-01-10-00-00-1.idx", {Record(digest, now_ - 2 * 365 * kDay)});
             Refresh();
             EXPECT_FALSE(FileExists(ChunkPath(digest, true)));
         },
         "Deleting Aged Chunk ", shown},
        {"a stale upload temporary",
         [&] {
             WriteIndexFile(L"Orvel-2030-02-01-10-00-00-1.idx", {});
             const std::wstring path = PutInChunkFolder(digest, L"~upload-12-3-" + hex + L"." + ToWide(kWritten) + L".zip",
                                                        2 * kDay);
             Refresh();
             EXPECT_FALSE(FileExists(path));
         },
         "Deleting stale temporary file ", "\\~upload-12-3-" + ToNarrow(hex) + ".********.zip"},
        {"a name the scan takes for no chunk",
         [&] {
             PutInChunkFolder(digest, L"~upload-1-1-" + stored, 0);
             auto rep = std::make_unique<XRep>(data_);
             rep->LoadOrScan();
             EXPECT_EQ(rep->WaitUntilReady(), WaitEnd::Ready);
         },
         "Not a chunk: ", "~upload-1-1-" + shown},
        {"a stored chunk too large for the restore's buffer",
         [&] {
             const std::string now = g_User.phraseMd5Hex;
             // The restore began under the phrase the chunk was stored with.
             g_User.phraseMd5Hex = kWritten;
             ChunkWork work(100);
             g_User.phraseMd5Hex = now;
             PutInChunkFolder(digest, stored, 0, std::string(64 * 1024, 'x'));
             XHash chunk = {};
             std::copy(digest.begin(), digest.end(), chunk.digest);
             chunk.value = 100;
             EXPECT_EQ(ChunkFromDataArea(data_, chunk, work), SourceEnd::Missing);
         },
         "File too large for its buffer: ", "\\" + shown + " "},
        {"a ground line that masks nothing of its own",
         [&] {
             BASE_LOG(LogLevelError, L"LogMaskTest", L"Sent %s and %s under %S\n", stored.c_str(),
                      ToWide(Lower(ToNarrow(stored))).c_str(), g_User.phraseMd5Hex.str().c_str());
         },
         "Sent ", "Sent " + shown + " and " + Lower(shown) + " under "},
    };
    const struct {
        const char* name;
        std::string phrase;
    } phrases[] = {{"the current phrase's token", kWritten}, {"an earlier phrase's token", kOther}, {"no phrase now", ""}};

    int row = 0;
    for (const Line& line : lines) {
        for (const auto& phrase : phrases) {
            SCOPED_TRACE(std::string(line.name) + ", " + phrase.name);
            FreshRepository(std::to_wstring(++row));
            g_User.phraseMd5Hex = phrase.phrase;
            LogCapture capture(repository_ + L"\\mask.log");
            line.write();
            const std::vector<std::string> messages = capture.Messages();
            bool found = false;
            for (const std::string& message : messages) {
                EXPECT_EQ(Upper(message).find(kWritten), std::string::npos) << message;
                EXPECT_EQ(Upper(message).find(kOther), std::string::npos) << message;
                if (message.rfind(line.opening, 0) != 0)
                    continue;
                found = true;
                EXPECT_NE(message.find(line.masked), std::string::npos) << message;
            }
            EXPECT_TRUE(found) << "no line \"" << line.opening << "\" among " << messages.size();
        }
    }
}

// What the mask takes, case by case: a token field only behind a whole digest and a dot (the third
// field of a name stays), the current token anywhere and in any case, and the result always cut to
// the room given and terminated, even when a short token makes the text longer.
TEST_F(LogMaskTest, WhatTheMaskTakes)
{
    const std::wstring digest = L"0123456789ABCDEF0123456789ABCDEF";
    const std::wstring token = ToWide(kWritten);
    constexpr size_t kAmple = 200;
    const struct {
        const char* name;
        std::string phrase;
        std::wstring text;
        size_t capacity;
        std::wstring shown;
    } cases[] = {
        {"a stored name", "", digest + L"." + token + L"." + digest, kAmple, digest + L".********." + digest},
        {"a temporary at the line's end", "", L"~upload-1-2-" + digest + L"." + token, kAmple,
         L"~upload-1-2-" + digest + L".********"},
        {"lower case", "", L"x " + digest + L"." + ToWide(Lower(kWritten)) + L".zip", kAmple,
         L"x " + digest + L".********.zip"},
        {"a digest of 31 digits is none", "", digest.substr(1) + L"." + token, kAmple, digest.substr(1) + L"." + token},
        {"a field of 31 digits is none", "", digest + L"." + token.substr(1) + L"!", kAmple,
         digest + L"." + token.substr(1) + L"!"},
        {"a plain chunk", kWritten, digest + L".zip", kAmple, digest + L".zip"},
        {"the current token anywhere", kWritten, L"PKE " + ToWide(Lower(kWritten)) + L" x" + token, kAmple,
         L"PKE ******** x********"},
        {"no phrase masks no text", "<>", L"a<>b", kAmple, L"a<>b"},
        {"a short token grows the text", "abc", L"abcabcabc", kAmple, L"************************"},
        {"the room is kept", "abc", L"abcabcabc", 11, L"**********"},
        {"no room", "", L"text", 1, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_User.phraseMd5Hex = c.phrase;
        std::vector<wchar_t> out(c.capacity + 1, L'#');
        const size_t length = MaskForLog(c.text.data(), c.text.size(), out.data(), c.capacity);
        EXPECT_EQ(std::wstring(out.data(), length), c.shown);
        EXPECT_EQ(out[length], L'\0');
        EXPECT_EQ(out[c.capacity], L'#') << "nothing written beyond the room";
        if (c.capacity == kAmple)
            EXPECT_EQ(MaskedForLog(c.text), c.shown) << "the callers' own mask shows the same";
    }
}

// A message over the logger's room of 4,095 characters is cut, and the cut may fall inside a token:
// in a stored name's token field (whatever the phrase now) or in the current token. Whatever digits
// of it stand before the cut, none is shown, and the cut line still ends its line, so the next line
// stands on its own. Through the logger itself, as every caller reaches it.
TEST_F(LogMaskTest, ACutLineShowsNoDigitOfAToken)
{
    constexpr size_t kRoom = 4095;
    const std::wstring digest = L"0123456789ABCDEF0123456789ABCDEF";
    const struct {
        const char* name;
        std::string phrase;
        std::wstring before; // what stands before the token
        std::string token;
    } kinds[] = {
        {"a stored name's field, an earlier phrase", kWritten, L"Deleting Aged Chunk " + digest + L".", kOther},
        {"a stored name's field, no phrase", "", L"Not a chunk: ~upload-1-1-" + digest + L".", kWritten},
        {"the current token", kWritten, L"UPLOADINVPKE USERDATA name ", kWritten},
        {"the current token in lower case", kWritten, L"VALIDATEINVPKE name ", Lower(kWritten)},
    };
    int row = 0;
    for (const auto& kind : kinds) {
        for (size_t digits = 1; digits <= kind.token.size(); ++digits) {
            SCOPED_TRACE(std::string(kind.name) + ", cut after " + std::to_string(digits) + " digits");
            g_User.phraseMd5Hex = kind.phrase;
            g_User.phraseMd5Hex.ForgetEarlier();
            const std::wstring filler(kRoom - kind.before.size() - digits, L'x');
            const std::wstring message = filler + kind.before + ToWide(kind.token) + L".zip and what follows";
            LogCapture capture(MakeScratchDir(L"cut-" + std::to_wstring(++row)) + L"\\cut.log");
            XLOG(LogLevelError, L"LogMaskTest", L"%s\n", message.c_str());
            XLOG(LogLevelError, L"LogMaskTest", L"The next line\n");
            const std::vector<std::string> messages = capture.Messages();
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0], ToNarrow(filler + kind.before) + "********");
            EXPECT_EQ(messages[1], "The next line");
        }
    }
}

// One thread logs the token it reads while another changes the phrase between two tokens: each
// line is made with one token and masked a moment later, when the other may be current, and the
// token is read while it is being written. No line shows either token.
TEST_F(LogMaskTest, NoLineShowsATokenWhileThePhraseChanges)
{
    constexpr int kLines = 4000;
    g_User.phraseMd5Hex = kWritten;
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (bool first = false; !done.load(); first = !first)
            g_User.phraseMd5Hex = first ? kWritten : kOther;
    });
    LogCapture capture(MakeScratchDir(L"changing") + L"\\changing.log");
    for (int i = 0; i < kLines; ++i) {
        const std::string token = g_User.phraseMd5Hex;
        XLOG(LogLevelError, L"LogMaskTest", L"PKE %S line %d\n", token.c_str(), i);
    }
    done = true;
    changer.join();
    const std::vector<std::string> messages = capture.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kLines));
    int shown = 0;
    for (const std::string& message : messages) {
        EXPECT_EQ(message.rfind("PKE ******** line ", 0), 0u) << message;
        if (Upper(message).find(kWritten) != std::string::npos || Upper(message).find(kOther) != std::string::npos)
            ++shown;
    }
    EXPECT_EQ(shown, 0) << "of " << kLines << " lines";
}

// A user who changed the phrase many times: every token that still opens a backup a line may name
// is masked, the current one and the eight the record remembers before it, whichever of them a
// line carries bare.
TEST_F(LogMaskTest, TheTokensOfTenPhrasesInTurnStayMasked)
{
    std::vector<std::string> tokens;
    for (int phrase = 1; phrase <= 10; ++phrase) {
        char token[33];
        std::snprintf(token, sizeof(token), "%08X%08X%08X%08X", 0x1A2B0000 + phrase, 0x3C4D5E6F, 0x7A8B9CAD,
                      0xBECF0000 + phrase);
        tokens.push_back(token);
        g_User.phraseMd5Hex = tokens.back();
    }
    LogCapture capture(MakeScratchDir(L"ten-phrases") + L"\\ten-phrases.log");
    for (size_t i = 1; i < tokens.size(); ++i)
        XLOG(LogLevelError, L"LogMaskTest", L"phrase %d token %S\n", static_cast<int>(i + 1), tokens[i].c_str());
    const std::vector<std::string> messages = capture.Messages();
    ASSERT_EQ(messages.size(), tokens.size() - 1);
    for (size_t i = 1; i < tokens.size(); ++i)
        EXPECT_EQ(messages[i - 1], "phrase " + std::to_string(i + 1) + " token ********") << tokens[i];
}

} // namespace
