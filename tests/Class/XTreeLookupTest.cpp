/*
 * Checks name lookup and path building on a small tree made in memory. The fixture places one
 * drive record in an inventory's pool and hangs folders and files below it; lookups then search
 * among siblings, and the builders join the names down to a node behind the drive's name or
 * another prefix. File lookups share a suggestion slot and a step counter across calls, so the
 * order of calls in their test matters. Two further tests need no tree: the comparison of node
 * names and the printing of a digest.
 */
#include <gtest/gtest.h>

#include "Class/XInventory.h"
#include "Class/XTreeLookup.h"
#include "tests/support/TestFiles.h"

#include <memory>

namespace {

// C:\ with dir\ (a.txt, b.txt, c.txt), dir\sub\ (deep.txt), other\ (a.txt), and junction "link:target".
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        scope_ = std::make_unique<CurrentDirectoryScope>(MakeScratchDir(L"Tree"));
        inv_ = std::make_unique<XInventory>();
        // The pool gives raw memory, so the record is constructed in place and TearDown has to
        // call its destructor itself.
        drive_ = static_cast<XDrive*>(inv_->pool->Alloc(sizeof(XDrive), PoolDrive));
        drive_ = new (drive_) XDrive();
        drive_->name = PackXString(L"C:\\", *inv_->pool);
        drive_->shadowPath = PackXString(L"\\\\?\\GLOBALROOT\\Shadow1", *inv_->pool);
        drive_->restoreName = PackXString(L"R:\\", *inv_->pool);
        drive_->restoreScanPath = PackXString(L"S:\\scan", *inv_->pool);
        root_ = inv_->NewDir(drive_, L"C:\\");
        root_->isRoot = 1;
        drive_->root = root_;
        inv_->firstVolume = inv_->lastVolume = drive_;
        // Siblings stand in the order they are appended: dir, other, link below the root, and a,
        // b, c in dir. The wrap and suggestion checks rest on that order.
        dir_ = Dir(root_, L"dir");
        sub_ = Dir(dir_, L"sub");
        other_ = Dir(root_, L"other");
        junction_ = Dir(root_, L"link:\\??\\D:\\target");
        a_ = File(dir_, L"a.txt");
        b_ = File(dir_, L"b.txt");
        c_ = File(dir_, L"c.txt");
        deep_ = File(sub_, L"deep.txt");
        otherA_ = File(other_, L"a.txt");
        // The caches belong to no single inventory; an entry left from an earlier test's tree
        // would point to nodes already gone.
        ClearLookupCaches();
    }
    void TearDown() override
    {
        inv_->firstVolume = nullptr; // the record was made here, by hand
        // Destroyed while the pool that holds it still stands, hence before the inventory is
        // reset.
        drive_->~XDrive();
        inv_.reset();
    }
    XDir* Dir(XDir* parent, const wchar_t* name)
    {
        XDir* dir = inv_->NewDir(parent, name);
        AppendDir(parent, dir);
        return dir;
    }
    XFile* File(XDir* parent, const wchar_t* name)
    {
        XFile* file = inv_->NewFile(parent, name);
        AppendFile(parent, file);
        return file;
    }
    std::unique_ptr<CurrentDirectoryScope> scope_;
    std::unique_ptr<XInventory> inv_;
    XDrive* drive_ = nullptr;
    XDir *root_, *dir_, *sub_, *other_, *junction_;
    XFile *a_, *b_, *c_, *deep_, *otherA_;
};

TEST(NodeNameEquals, Table)
{
    XStringPool pool;
    // For the comparison a name ends at its first colon, on either side, so a junction stored with
    // its target equals plain "link". Case counts, and a common beginning is not enough: "link"
    // and "linkage" differ both ways round.
    const struct {
        const wchar_t* stored;
        const wchar_t* text;
        bool equal;
    } cases[] = {
        {L"link:\\??\\D:\\target", L"link", true}, {L"link", L"link:\\??\\D:\\x", true},
        {L"link", L"link", true},                   {L"link", L"linkage", false},
        {L"linkage", L"link", false},               {L"Link", L"link", false},
        {L"a\u0100:x", L"a\u0100", true},           {L"", L"", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NodeNameEquals(PackXString(c.stored, pool), c.text), c.equal)
            << std::string(c.stored, c.stored + wcslen(c.stored)) << " / " << std::string(c.text, c.text + wcslen(c.text));
}

TEST_F(TreeTest, FileLookupWrapsAndUsesItsCacheOnlyInItsDirectory)
{
    const int steps = SugTF;
    EXPECT_EQ(FindXFile(c_, L"a.txt"), a_) << "wraps to the first file";
    EXPECT_GT(SugTF, steps);
    // The slot now holds b.txt: the next lookup of it costs no walk.
    const int before = SugTF;
    // Finding a file leaves its next sibling as the suggestion: a.txt was found above, so b.txt is
    // taken at once and SugTF, which counts the steps of a walk, stays as it was.
    EXPECT_EQ(FindXFile(a_, L"b.txt"), b_);
    EXPECT_EQ(SugTF, before);
    // The slot (c.txt) is not taken for another directory's lookup of a same-named file.
    ClearLookupCaches();
    EXPECT_EQ(FindXFile(a_, L"a.txt"), a_);
    // The lookup just before left dir's b.txt in the slot, the very name asked for here; a match
    // by name alone would return a file of the wrong directory.
    EXPECT_EQ(FindXFile(otherA_, L"b.txt"), nullptr) << "b.txt is in dir, not in other";
    EXPECT_EQ(FindXFile(otherA_, L"a.txt"), otherA_);
    EXPECT_EQ(FindXFile(nullptr, L"a.txt"), nullptr);
}

TEST_F(TreeTest, DirectoryLookupAcceptsJunctionNames)
{
    EXPECT_EQ(FindXDir(dir_, L"link"), junction_);
    EXPECT_EQ(FindXDir(junction_, L"dir"), dir_) << "wraps";
    EXPECT_EQ(FindXDir(dir_, L"missing"), nullptr);
    EXPECT_EQ(FindNodeByName(a_, L"c.txt", nullptr), c_);
    EXPECT_EQ(FindNodeByName(a_, L"c.txt", a_), c_);
    EXPECT_EQ(FindNodeInChain(drive_, L"X:\\", L"C:\\"), drive_);
    EXPECT_EQ(FindNodeInChain(drive_, L"X:\\", L"Y:\\"), nullptr);
}

TEST_F(TreeTest, PathBuilders)
{
    std::wstring out;
    // All rows share one string. Braced initialisers run from left to right, so the builder in the
    // first column fills it before the last column copies it, and the next row may overwrite it.
    const struct {
        bool ok;
        std::wstring expected;
        std::wstring actual;
    } cases[] = {
        {NodePath(a_, out), L"C:\\dir\\a.txt", out},
        {NodePath(root_, out), L"C:", out},
        {NodePath(sub_, out), L"C:\\dir\\sub", out},
        {NodeChainPath(deep_, out), L"C:\\dir\\sub\\deep.txt", out},
        {DirNodePath(dir_, out), L"dir\\", out},
        {DirNodePath(sub_, out), L"dir\\sub\\", out},
        {DirNodePath(root_, out), L"", out},
        {NodeFullPath(deep_, out), L"\\\\?\\GLOBALROOT\\Shadow1\\dir\\sub\\deep.txt", out},
        {NodeFullPath(root_, out), L"\\\\?\\GLOBALROOT\\Shadow1", out},
        {NodeSourcePath(a_, out), L"S:\\scan\\dir\\a.txt", out},
        {NodePathWithRoot(a_, out), L"R:\\dir\\a.txt", out},
        {NodePathAfterPrefix(deep_, dir_, L"X:\\restore\\", out), L"X:\\restore\\sub\\deep.txt", out},
        {NodePathBelow(deep_, dir_, L"C:\\target", out), L"S:\\scan\\target\\sub\\deep.txt", out},
        {NodePathBelow(dir_, dir_, L"D:\\target\\", out), L"S:\\scan\\target\\", out},
        {NodePathBelow(sub_, dir_, L"D:\\target\\", out), L"S:\\scan\\target\\sub", out},
        {NodePathBelow(sub_, root_, L"D:\\target\\", out), L"S:\\scan\\target\\dir\\sub", out},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST_F(TreeTest, PathBelowAScanPathEndingInABackslashHasNoDoubleSeparator)
{
    drive_->restoreScanPath = PackXString(L"S:\\", *inv_->pool);
    std::wstring out;
    EXPECT_TRUE(NodePathBelow(sub_, dir_, L"D:\\target\\", out));
    EXPECT_EQ(out, L"S:\\target\\sub");
    EXPECT_TRUE(NodePathBelow(deep_, dir_, L"D:\\target\\", out));
    EXPECT_EQ(out, L"S:\\target\\sub\\deep.txt");
}

TEST_F(TreeTest, DeepPathsAreBuiltWhole)
{
    const int depth = 150;
    XDir* dir = root_;
    std::wstring below; // "d\d\...\d", the folders below the root
    for (int level = 1; level <= depth; ++level) {
        dir = Dir(dir, L"d");
        below += level == 1 ? L"d" : L"\\d";
    }
    XFile* file = File(dir, L"f");
    std::wstring out;
    const struct {
        const char* builder;
        bool ok;
        std::wstring expected;
        std::wstring actual;
    } cases[] = {
        {"NodePath dir", NodePath(dir, out), L"C:\\" + below, out},
        {"NodePath file", NodePath(file, out), L"C:\\" + below + L"\\f", out},
        {"NodeChainPath", NodeChainPath(file, out), L"C:\\" + below + L"\\f", out},
        {"DirNodePath", DirNodePath(dir, out), below + L"\\", out},
        {"NodeFullPath dir", NodeFullPath(dir, out), L"\\\\?\\GLOBALROOT\\Shadow1\\" + below, out},
        {"NodeFullPath file", NodeFullPath(file, out), L"\\\\?\\GLOBALROOT\\Shadow1\\" + below + L"\\f", out},
        {"NodeSourcePath", NodeSourcePath(file, out), L"S:\\scan\\" + below + L"\\f", out},
        {"NodePathWithRoot", NodePathWithRoot(file, out), L"R:\\" + below + L"\\f", out},
        {"NodePathAfterPrefix", NodePathAfterPrefix(file, root_, L"X:\\r\\", out), L"X:\\r\\" + below + L"\\f", out},
        {"NodePathBelow file", NodePathBelow(file, root_, L"D:\\t\\", out), L"S:\\scan\\t\\" + below + L"\\f", out},
        {"NodePathBelow dir", NodePathBelow(dir, root_, L"D:\\t\\", out), L"S:\\scan\\t\\" + below, out},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.builder);
        EXPECT_TRUE(c.ok);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Only the platform's longest path (32,767 characters) bounds a path; one longer fails whole.
TEST_F(TreeTest, PathsLongerThanThePlatformTakesFailWhole)
{
    // 127 folders of 255 characters below "C:\": each adds 256 characters with its separator.
    XDir* dir = root_;
    for (int level = 0; level < 127; ++level)
        dir = Dir(dir, std::wstring(255, static_cast<wchar_t>(L'a' + level % 26)).c_str());
    // C: and 127 * 256 make 32,514 characters; a backslash and 252 letters bring that to 32,767,
    // the longest allowed. The 253-letter name below is one over.
    XFile* longest = File(dir, std::wstring(252, L'f').c_str());
    XFile* tooLong = File(dir, std::wstring(253, L'g').c_str());
    XDir* deeper = Dir(dir, std::wstring(255, L'z').c_str());
    std::wstring out;
    ASSERT_TRUE(NodePath(longest, out));
    EXPECT_EQ(out.size(), kMaxPathChars);
    EXPECT_EQ(out.substr(0, 4), L"C:\\a");
    EXPECT_EQ(out.substr(out.size() - 253), L"\\" + std::wstring(252, L'f'));

    using FileBuilder = bool (*)(const XFile*, std::wstring&);
    const struct {
        const char* builder;
        FileBuilder build;
    } fileBuilders[] = {
        {"NodePath", [](const XFile* f, std::wstring& o) { return NodePath(f, o); }},
        {"NodeChainPath", NodeChainPath},
        {"NodeFullPath", [](const XFile* f, std::wstring& o) { return NodeFullPath(f, o); }},
        {"NodeSourcePath", NodeSourcePath},
        {"NodePathWithRoot", NodePathWithRoot},
        {"NodePathAfterPrefix",
         [](const XFile* f, std::wstring& o) { return NodePathAfterPrefix(f, nullptr, L"X:\\", o); }},
        {"NodePathBelow", [](const XFile* f, std::wstring& o) { return NodePathBelow(f, nullptr, L"D:\\t\\", o); }},
    };
    for (const auto& c : fileBuilders) {
        SCOPED_TRACE(c.builder);
        // Filled beforehand to show that a failed build empties the string instead of leaving an
        // earlier path or part of a new one.
        out = L"stale";
        EXPECT_FALSE(c.build(tooLong, out));
        EXPECT_TRUE(out.empty());
    }
    for (const bool relative : {false, true}) {
        SCOPED_TRACE(relative ? "DirNodePath" : "NodePath of a folder");
        out = L"stale";
        // Even without C: in front, the relative path is too long by one: 128 * 256 = 32,768, its
        // closing backslash included.
        EXPECT_FALSE(relative ? DirNodePath(deeper, out) : NodePath(deeper, out)) << "128 folders of 256 characters";
        EXPECT_TRUE(out.empty());
    }
}

TEST(HashToHex, Digest)
{
    uint8_t digest[16];
    // Bytes 0 to 14 show that small values keep their leading zero, 0x0A giving 0A; the last,
    // 0xAB, shows that the high digit comes first.
    for (int i = 0; i < 16; ++i)
        digest[i] = static_cast<uint8_t>(i == 15 ? 0xAB : i);
    EXPECT_EQ(HashToHex(digest), L"000102030405060708090A0B0C0D0EAB");
}

} // namespace
