/*
 * Checks which privileges the code under test enables in the process token, and what it logs when
 * a name cannot be looked up. Tests turn a privilege off with Disable, make the call and read the
 * result back with PrivilegeState, while LogCapture collects the messages where they matter. The
 * token belongs to the whole process, so a change outlasts the test that made it, and a test that
 * needs a privilege off must turn it off itself.
 */
#include <gtest/gtest.h>

#include "Class/XLog.h"
#include "Base/Privileges.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// The privilege's state in the process token: -1 not held, 0 held and disabled, 1 enabled.
int PrivilegeState(const wchar_t* name)
{
    // The token lists privileges by LUID, not by name. A name the system does not know gives -1
    // too, the same as one the token lacks.
    LUID luid;
    if (!LookupPrivilegeValueW(nullptr, name, &luid))
        return -1;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return -1;
    DWORD size = 0;
    // This call is expected to fail: with no buffer it only stores the size the list needs.
    GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    int state = -1;
    if (GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
        auto* privileges = reinterpret_cast<TOKEN_PRIVILEGES*>(buffer.data());
        for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
            const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
            if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart)
                state = (entry.Attributes & SE_PRIVILEGE_ENABLED) ? 1 : 0;
        }
    }
    CloseHandle(token);
    return state;
}

// Returns void because the ASSERT macros need it. A failed one leaves only this function, and the
// calling test goes on.
void Disable(const wchar_t* name)
{
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
    // Zero disables the privilege but keeps it in the token, so it can be enabled again later.
    privileges.Privileges[0].Attributes = 0;
    // The call also returns TRUE when the token does not hold the privilege, so success alone does
    // not prove a change; the first test reads the state before and after for that reason.
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
    CloseHandle(token);
}

const wchar_t* const kJobPrivileges[] = {L"SeBackupPrivilege", L"SeRestorePrivilege", L"SeShutdownPrivilege"};

TEST(Privileges, EnableprivsEnablesBackupRestoreAndShutdown)
{
    for (const wchar_t* name : kJobPrivileges) {
        ASSERT_NE(PrivilegeState(name), -1) << "the elevated token holds it";
        Disable(name);
        ASSERT_EQ(PrivilegeState(name), 0);
    }
    // All three are off by now, so this one call has to enable each of them.
    enableprivs();
    for (const wchar_t* name : kJobPrivileges)
        EXPECT_EQ(PrivilegeState(name), 1);
}

TEST(Privileges, ModifyPrivilegeEnablesOrReportsFailure)
{
    const std::wstring scratch = MakeScratchDir(L"Privileges-modify");
    LogCapture capture(scratch + L"\\job.log");
    Disable(L"SeBackupPrivilege");
    EXPECT_EQ(ModifyPrivilege(L"SeBackupPrivilege"), 0);
    EXPECT_EQ(PrivilegeState(L"SeBackupPrivilege"), 1);
    EXPECT_EQ(ModifyPrivilege(L"SeNoSuchPrivilege"), kPrivilegeFailed);
    // Just one message: enabling the known privilege logs nothing, and the unknown name stops at
    // the lookup.
    EXPECT_EQ(capture.Messages(), std::vector<std::string>{"Failed LookupPrivilegeValue"});
}

TEST(Privileges, GrantLogsExactlyTheLookupsThatFail)
{
    // Which names this system knows differs between versions of Windows and Wine: the expected
    // lines are derived from the system's own answers rather than counted.
    std::vector<std::string> expected;
    // Each failed lookup gives two lines, the general one and then the entry's own. A name listed
    // twice gives the pair twice, in table order.
    for (const GrantedPrivilege& privilege : kGrantedPrivileges) {
        LUID luid;
        if (!LookupPrivilegeValueW(nullptr, privilege.name, &luid)) {
            expected.push_back("Failed LookupPrivilegeValue");
            std::wstring line = privilege.failureLine;
            // The table's line ends in a newline that the captured message lacks, so the last
            // character is left out.
            expected.push_back(std::string(line.begin(), line.end() - 1));
        }
    }
    Disable(L"SeBackupPrivilege");
    const std::wstring scratch = MakeScratchDir(L"Privileges-grant");
    LogCapture capture(scratch + L"\\job.log");
    Grant();
    EXPECT_EQ(capture.Messages(), expected);
    EXPECT_EQ(PrivilegeState(L"SeBackupPrivilege"), 1);
    EXPECT_EQ(PrivilegeState(L"SeRestorePrivilege"), 1);
}

TEST(Privileges, GrantTableTriesTwoPrivilegesTwice)
{
    int assignPrimary = 0, manageVolume = 0;
    for (const GrantedPrivilege& privilege : kGrantedPrivileges) {
        assignPrimary += std::wstring(privilege.name) == L"SeAssignPrimaryTokenPrivilege";
        manageVolume += std::wstring(privilege.name) == L"SeManageVolumePrivilege";
        const std::wstring line = privilege.failureLine;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(line.rfind(L"Failed to add privilege SE_", 0), 0u);
        EXPECT_EQ(line.back(), L'\n');
    }
    EXPECT_EQ(assignPrimary, 2);
    EXPECT_EQ(manageVolume, 2);
    EXPECT_STREQ(kGrantedPrivileges[0].name, L"SeBackupPrivilege");
    // Fixes the order as well as the content: an entry inserted or removed before this one shifts
    // the index.
    EXPECT_STREQ(kGrantedPrivileges[34].name, L"SeTimeZonePrivilege");
}

} // namespace
