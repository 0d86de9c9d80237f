#include <gtest/gtest.h>

#include "Class/PasswordVerifier.h"
#include "tests/support/VerifierMadeElsewhere.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// A verifier is made anew each time (its own salt), holds neither the password nor its bytes in
// plain sight, and checks only that password.
TEST(PasswordVerifier, MadeFreshAndChecked)
{
    const std::string first = MakePasswordVerifier("Pa ss#1");
    const std::string second = MakePasswordVerifier("Pa ss#1");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second) << "the salt is random per file";
    EXPECT_EQ(first.rfind("$pbkdf2-sha256$" + std::to_string(kPasswordVerifierIterations) + "$", 0), 0u) << first;
    EXPECT_EQ(first.find("Pa ss#1"), std::string::npos);
    EXPECT_TRUE(IsPasswordVerifier(first));

    const struct {
        const char* typed;
        StoredPasswordCheck expected;
    } cases[] = {
        {"Pa ss#1", StoredPasswordCheck::Matches},
        {"Pa ss#2", StoredPasswordCheck::Refused},
        {"pa ss#1", StoredPasswordCheck::Refused},
        {"", StoredPasswordCheck::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(CheckStoredPassword(first, c.typed), c.expected);
        EXPECT_EQ(CheckStoredPassword(second, c.typed), c.expected);
    }
    // The verifier's own text is no password.
    EXPECT_EQ(CheckStoredPassword(first, first), StoredPasswordCheck::Refused);
}

// A line is a verifier only when it parses completely; anything else is the older form, which
// holds the password itself. An empty line matches nothing.
TEST(PasswordVerifier, OnlyCompleteLinesAreVerifiers)
{
    const std::string good = MakePasswordVerifier("secret");
    ASSERT_FALSE(good.empty());
    const size_t hashStart = good.rfind('$') + 1;
    const size_t saltStart = good.rfind('$', hashStart - 2) + 1;
    const std::string salt = good.substr(saltStart, hashStart - 1 - saltStart);
    const std::string hash = good.substr(hashStart);
    const std::string head = "$pbkdf2-sha256$600000$";
    const struct {
        const char* what;
        std::string line;
    } incomplete[] = {
        {"no hash", head + salt + "$"},
        {"no salt", head + "$" + hash},
        {"short hash", head + salt + "$" + hash.substr(4)},
        {"hash not base64", head + salt + "$" + std::string(hash.size(), '*')},
        {"hash without its padding", head + salt + "$" + hash.substr(0, hash.size() - 1)},
        {"something after the hash", head + salt + "$" + hash + "$"},
        {"blank after the hash", head + salt + "$" + hash + " "},
        {"no rounds", "$pbkdf2-sha256$$" + salt + "$" + hash},
        {"rounds with a leading zero", "$pbkdf2-sha256$0600000$" + salt + "$" + hash},
        {"rounds beyond the bound", "$pbkdf2-sha256$10000001$" + salt + "$" + hash},
        {"rounds not a number", "$pbkdf2-sha256$6e5$" + salt + "$" + hash},
        {"another function", "$pbkdf2-sha1$600000$" + salt + "$" + hash},
        {"salt of four bytes", head + "AAAAAA==$" + hash},
        {"just the prefix", "$pbkdf2-sha256$"},
        {"the prefix in capitals", "$PBKDF2-SHA256$600000$" + salt + "$" + hash},
        {"a later version's function", "$pbkdf2-sha512$600000$" + salt + "$" + hash},
        {"the form's start in mixed case", "$Pbkdf2-"},
    };
    // A line in the verifier's form that does not parse is never a password: its own text, which
    // any reader of the repository has, is refused like any other.
    for (const auto& c : incomplete) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsPasswordVerifier(c.line));
        EXPECT_EQ(CheckStoredPassword(c.line, c.line), StoredPasswordCheck::Unreadable);
        EXPECT_EQ(CheckStoredPassword(c.line, "secret"), StoredPasswordCheck::Unreadable);
    }
    EXPECT_TRUE(IsPasswordVerifier(head + salt + "$" + hash)) << "the table's parts make a verifier";
    // Outside the form, a line is the older form's password.
    EXPECT_EQ(CheckStoredPassword("secret", "secret"), StoredPasswordCheck::MatchesOlderForm);
    EXPECT_EQ(CheckStoredPassword("$pbkdf2", "$pbkdf2"), StoredPasswordCheck::MatchesOlderForm);
    EXPECT_EQ(CheckStoredPassword("pbkdf2-sha256$", "pbkdf2-sha256$"), StoredPasswordCheck::MatchesOlderForm);
    EXPECT_EQ(CheckStoredPassword("secret", "secret "), StoredPasswordCheck::Refused);
    EXPECT_EQ(CheckStoredPassword("", ""), StoredPasswordCheck::Refused);
}

struct RememberedCheck {
    const char* what;
    const char* line;  // "elsewhere": a verifier this process never saw, "made": one it made, "kept": the last
    const char* typed;
    StoredPasswordCheck expected;
    uint64_t derivations;
};

// The process remembers which password a line matched: the same password against the same line
// derives nothing; any other password, or another line, derives again.
TEST(PasswordVerifier, AMatchIsRememberedForItsLineAndPassword)
{
    const RememberedCheck steps[] = {
        {"a line made elsewhere", "elsewhere", "Pa ss#1", StoredPasswordCheck::Matches, 1},
        {"the same password again", "kept", "Pa ss#1", StoredPasswordCheck::Matches, 0},
        {"a wrong password after the right one", "kept", "Pa ss#2", StoredPasswordCheck::Refused, 1},
        {"the right one after the wrong one", "kept", "Pa ss#1", StoredPasswordCheck::Matches, 0},
        {"a password the right one begins with", "kept", "Pa ss#", StoredPasswordCheck::Refused, 1},
        {"another line of the same password", "elsewhere", "Pa ss#1", StoredPasswordCheck::Matches, 1},
        {"a line made here", "made", "Pa ss#1", StoredPasswordCheck::Matches, 0},
        {"a wrong password against it", "kept", "pa ss#1", StoredPasswordCheck::Refused, 1},
        {"a wrong password first", "elsewhere", "Pa ss#2", StoredPasswordCheck::Refused, 1},
        {"then the right one", "kept", "Pa ss#1", StoredPasswordCheck::Matches, 1},
    };
    std::string line;
    for (const RememberedCheck& step : steps) {
        SCOPED_TRACE(step.what);
        const std::string kind = step.line;
        if (kind == "elsewhere")
            line = VerifierMadeElsewhere("Pa ss#1");
        else if (kind == "made")
            line = MakePasswordVerifier("Pa ss#1");
        ASSERT_TRUE(IsPasswordVerifier(line)) << line;
        const uint64_t before = PasswordDerivations();
        EXPECT_EQ(CheckStoredPassword(line, step.typed), step.expected);
        EXPECT_EQ(PasswordDerivations() - before, step.derivations);
    }
}

// Threads that log in together check one line at once: the right password is derived once for
// all of them, every wrong one is derived and refused, whatever the order they come in.
TEST(PasswordVerifier, ThreadsCheckingOneLineDeriveTheRightPasswordOnce)
{
    const std::string line = VerifierMadeElsewhere("Pa ss#1", 50000);
    ASSERT_TRUE(IsPasswordVerifier(line));
    const std::vector<std::string> typed = {"Pa ss#1", "Pa ss#1", "Wrong", "Pa ss#1", "Pa ss#1",
                                            "Pa ss#1", "Wrong",   "Pa ss#1", "Pa ss#1", "Pa ss#1"};
    std::vector<StoredPasswordCheck> results(typed.size(), StoredPasswordCheck::MatchesOlderForm);
    const uint64_t before = PasswordDerivations();
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < typed.size(); ++i)
            threads.emplace_back([&, i] { results[i] = CheckStoredPassword(line, typed[i]); });
        for (std::thread& thread : threads)
            thread.join();
    }
    for (size_t i = 0; i < typed.size(); ++i)
        EXPECT_EQ(results[i], typed[i] == "Pa ss#1" ? StoredPasswordCheck::Matches : StoredPasswordCheck::Refused)
            << i;
    EXPECT_EQ(PasswordDerivations() - before, 3u) << "the right password once, each wrong one once";
}

} // namespace
