/*
 * Checks the shadow-copy layer's answers about volumes: which strings count as volume GUID paths,
 * when live volumes are read in place of shadow copies, and how paths map to volume names. The
 * drive tests first ask the system for a volume's GUID path and compare the layer's answers with
 * it, so they stop at their first assertion when the drive isn't defined. The Wine answer is
 * forced only inside a scope object. The last test provokes a failure and checks the thrown
 * HRESULT against the captured log.
 */
#include <gtest/gtest.h>

#include "Class/XLog.h"
#include "Platform/RawDevice.h"
#include "Platform/ShadowCopyLayer.h"
#include "VolumeShadow64/VssVolumeNames.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// The shadow-copy layer over the disk fixtures' volumes M: and N: (tools/disk-fixtures.sh).
namespace {

std::wstring VolumeGuidPath(wchar_t letter)
{
    // GetVolumeNameForVolumeMountPointW demands the trailing backslash; a bare "M:" would fail and
    // the caller would get an empty string.
    const std::wstring root = std::wstring(1, letter) + L":\\";
    wchar_t name[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH))
        return {};
    return name;
}

// Pretends to run on Windows or under Wine for its lifetime.
class WineOverride {
public:
    explicit WineOverride(bool wine) { RawDevice::OverrideWine(wine); }
    // Passing nullopt, not a bool, withdraws the pretence, so no row of a table inherits the
    // previous row's answer.
    ~WineOverride() { RawDevice::OverrideWine(std::nullopt); }
};

TEST(ShadowCopyLayer, RecognisesVolumeGuidPaths)
{
    struct Case {
        const wchar_t* path;
        bool guidPath;
    };
    // Case is ignored, but the whole shape is required: hex digits and dashes in their places, and
    // the closing backslash with nothing after it. One g among the digits, or a plus for a dash,
    // is enough to refuse.
    const Case cases[] = {
        {L"\\\\?\\Volume{00000000-0000-0000-0000-00000000004d}\\", true},
        {L"\\\\?\\volume{6F726576-6C00-4F00-8000-000000000003}\\", true},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-00000000004d}", false},
        {L"\\\\?\\Volume{00000000-0000-0000-0000-00000000004d}\\dir\\", false},
        {L"\\\\?\\Volume{0000000g-0000-0000-0000-00000000004d}\\", false},
        {L"\\\\?\\Volume{00000000+0000-0000-0000-00000000004d}\\", false},
        {L"M:\\", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ShadowCopyLayer::IsVolumeGuidPath(c.path), c.guidPath) << c.path;
}

TEST(ShadowCopyLayer, OnlyWineWithoutShadowCopiesReadsLiveVolumes)
{
    struct Case {
        bool wine;
        HRESULT created;
        bool live;
    };
    // Reading live needs both conditions at once: Wine, and a code saying that shadow copies
    // aren't available there. E_ACCESSDENIED under Wine is a failure like any other, so it must
    // not fall back to the live volume.
    const Case cases[] = {
        {true, E_NOTIMPL, true},
        {true, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), true},
        {true, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), true},
        {true, E_ACCESSDENIED, false},
        {true, S_OK, false},
        {false, E_NOTIMPL, false},
        {false, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), false},
    };
    for (const Case& c : cases) {
        WineOverride wine(c.wine);
        EXPECT_EQ(ShadowCopyLayer::LiveVolumesInstead(c.created), c.live) << c.wine << " " << std::hex << c.created;
    }
}

TEST(ShadowCopyLayer, AVolumeGuidPathIsItsOwnVolumeName)
{
    const std::wstring guidPath = VolumeGuidPath(L'M');
    ASSERT_FALSE(guidPath.empty()) << "the disk fixtures' drives are defined";
    wchar_t buffer[MAX_PATH] = {};
    ASSERT_TRUE(ShadowCopyLayer::VolumeNameForMountPoint(guidPath.c_str(), buffer, MAX_PATH));
    EXPECT_EQ(std::wstring(buffer), guidPath);
    ASSERT_TRUE(ShadowCopyLayer::VolumePathName(guidPath.c_str(), buffer, MAX_PATH));
    EXPECT_EQ(std::wstring(buffer), guidPath);

    // The system's own answers are passed on.
    ASSERT_TRUE(ShadowCopyLayer::VolumeNameForMountPoint(L"M:\\", buffer, MAX_PATH));
    EXPECT_EQ(std::wstring(buffer), guidPath);
    ASSERT_TRUE(ShadowCopyLayer::VolumePathName(L"M:\\dir\\", buffer, MAX_PATH));
    EXPECT_EQ(std::wstring(buffer), L"M:\\");

    // What is no volume GUID path, or doesn't fit, still fails.
    EXPECT_FALSE(ShadowCopyLayer::VolumeNameForMountPoint(L"\\\\?\\Volume{bogus}\\", buffer, MAX_PATH));
    // The path has 49 characters and needs 50 with its terminator, so 10 can't hold it. The error
    // is read straight afterwards, before another call can replace it.
    EXPECT_FALSE(ShadowCopyLayer::VolumeNameForMountPoint(guidPath.c_str(), buffer, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST(ShadowCopyLayer, EveryPathOnAVolumeGivesItsUniqueName)
{
    const std::wstring m = VolumeGuidPath(L'M');
    const std::wstring n = VolumeGuidPath(L'N');
    ASSERT_FALSE(m.empty() || n.empty()) << "the disk fixtures' drives are defined";
    struct Case {
        const wchar_t* path;
        // A reference, so m and n must outlive the table, as must the buffer of m that its last
        // row points into.
        const std::wstring& volume;
    };
    const Case cases[] = {
        {L"M:\\", m}, {L"M:", m}, {L"M:\\dir", m}, {L"N:\\dir\\sub", n}, {m.c_str(), m},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetUniqueVolumeNameForPath(c.path), c.volume) << c.path;
    EXPECT_EQ(GetDisplayNameForVolume(m), L"M:\\");
}

TEST(ShadowCopyLayer, AnUnknownDriveIsAWin32Failure)
{
    // Letters no fixture links (the others may be linked by tests running at the same time).
    wchar_t letter = 0;
    for (const wchar_t candidate : {L'Z', L'Y', L'B', L'A'}) {
        const wchar_t root[] = {candidate, L':', L'\\', 0};
        // The first free letter is kept; once one is found, later candidates are skipped.
        if (letter == 0 && GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR)
            letter = candidate;
    }
    ASSERT_NE(letter, 0);
    const std::wstring path = std::wstring(1, letter) + L":\\dir";
    LogCapture log(MakeScratchDir(L"unknown-drive") + L"\\job.log");
    // S_OK stands for "nothing thrown", so a call that returns normally fails the check for FAILED
    // below.
    HRESULT thrown = S_OK;
    try {
        GetUniqueVolumeNameForPath(path);
    } catch (HRESULT hr) {
        thrown = hr;
    }
    EXPECT_TRUE(FAILED(thrown));
    EXPECT_EQ(HRESULT_FACILITY(thrown), FACILITY_WIN32);
    const std::vector<std::string> messages = log.Messages();
    // The logged text quotes the source expression of the call, so renaming path or volumeRootPath
    // in the implementation breaks this match.
    const std::string failed = "ERROR: Win32 call \"GetVolumePathNameW((LPCWSTR)path.c_str(), "
                               "WString2Buffer(volumeRootPath), (DWORD)volumeRootPath.length())\" failed.";
    EXPECT_NE(std::find(messages.begin(), messages.end(), failed), messages.end());
    // In FACILITY_WIN32 the low 16 bits are the Win32 error itself: a thrown 0x80070003 must
    // appear in the log as 3.
    const std::string lastError = "- GetLastError() == " + std::to_string(HRESULT_CODE(thrown));
    EXPECT_NE(std::find(messages.begin(), messages.end(), lastError), messages.end());
}

} // namespace
