#include <gtest/gtest.h>

#include "Class/PasswordVerifier.h"

#include <string>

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
    };
    for (const auto& c : incomplete) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(IsPasswordVerifier(c.line));
        EXPECT_EQ(CheckStoredPassword(c.line, c.line), StoredPasswordCheck::MatchesOlderForm);
        EXPECT_EQ(CheckStoredPassword(c.line, "secret"), StoredPasswordCheck::Refused);
    }
    EXPECT_TRUE(IsPasswordVerifier(head + salt + "$" + hash)) << "the table's parts make a verifier";
    EXPECT_EQ(CheckStoredPassword("secret", "secret"), StoredPasswordCheck::MatchesOlderForm);
    EXPECT_EQ(CheckStoredPassword("secret", "secret "), StoredPasswordCheck::Refused);
    EXPECT_EQ(CheckStoredPassword("", ""), StoredPasswordCheck::Refused);
}

} // namespace
