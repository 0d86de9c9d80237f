/*
 * Runs the client's VSCreate and ReleaseShadowCopies against a scripted vssdouble::Service and
 * checks what comes out: device paths, thrown HRESULTs, log and console text, and the double's
 * counts of live objects and records. The fixture installs the double through
 * ShadowCopySourceScope, so each test scripts service_, calls the client, then compares both
 * sides. The client's state is process-wide (m_vssClient, g_ShadowCopiesCreated), so a set left
 * over by one test would reach the next; TearDown therefore releases while the double is still the
 * source. The last test stands outside the fixture and so meets the system's own service.
 */
#include <gtest/gtest.h>

#include "Class/XLog.h"
#include "Platform/ShadowCopyLayer.h"
#include "Base/ScopedHandle.h"
#include "VolumeShadow64/VssClient.h"
#include "VolumeShadow64/VssTrace.h"
#include "tests/VolumeShadow64/VssServiceDouble.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The shadow-copy client over the disk fixtures' volumes M: and N: (tools/disk-fixtures.sh), with a
// stand-in service behind it, and under Wine with the system's own vssapi.dll.
namespace {

using vssdouble::Call;

// Turns a drive letter into the volume's GUID path, the form in which the double records volumes;
// an empty result means the drive isn't defined, which the tests use as their check for the
// fixtures.
std::wstring VolumeGuidPath(wchar_t letter)
{
    const std::wstring root = std::wstring(1, letter) + L":\\";
    wchar_t name[MAX_PATH] = {};
    if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH))
        return {};
    return name;
}

// Matches whole lines, so the expected text must be the complete message and not a part of it.
bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Formats a code as the log writes it: lower-case and padded to eight digits, so 0x8004F101
// becomes 0x8004f101.
std::string Hex(HRESULT hr)
{
    // Ten characters and the terminator are needed, which 16 holds.
    char text[16];
    snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

// Lines of the log that only level 0 writes (detailed logging off), and the console's text.
class Captured {
public:
    // The log is opened before detailed logging is switched off; exchange returns the previous
    // level in the same step, to be put back by the destructor.
    explicit Captured(const std::wstring& name)
        : log_(MakeScratchDir(name) + L"\\job.log"), detailed_(g_Log.detailed.exchange(0))
    {
        // The sink keeps a pointer to this object, so the object has to stay in place until the
        // destructor takes the sink away.
        SetVssConsoleSink([this](const std::wstring& text) {
            // Console text can come from a thread other than the one that reads it through
            // Console().
            std::lock_guard<std::mutex> guard(lock_);
            console_ += text;
        });
    }
    ~Captured()
    {
        // Must come first: a sink still installed after this would write into a console_ that is
        // being destroyed.
        SetVssConsoleSink(nullptr);
        g_Log.detailed = detailed_;
    }
    std::vector<std::string> Messages() { return log_.Messages(); }
    std::wstring Console()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return console_;
    }

private:
    LogCapture log_;
    uint8_t detailed_;
    std::mutex lock_;
    std::wstring console_;
};

class ShadowCopyClient : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body but still run TearDown, which copes
    // with a null source_.
    void SetUp() override
    {
        ASSERT_FALSE(VolumeGuidPath(L'M').empty()) << "the disk fixtures' drives are defined";
        source_ = std::make_unique<ShadowCopySourceScope>(service_.Source());
    }
    // Ends whatever set the test left, through the double that made it, before the source is taken
    // away.
    void TearDown() override
    {
        // A scripted deletion failure may still be in force, and the release then throws; catching
        // it lets source_.reset() run.
        try {
            ReleaseShadowCopies();
        } catch (HRESULT) {
        }
        source_.reset();
    }

    // The HRESULT a creation threw (S_OK when it succeeded); `devices` keeps what it had before.
    HRESULT CreateInto(const std::vector<std::wstring>& volumes, std::vector<std::wstring>& devices)
    {
        // The client reports errors by throwing a bare HRESULT; turning it into a return value
        // lets a test compare success and failure in one expression.
        try {
            VSCreate(volumes, devices);
            return S_OK;
        } catch (HRESULT hr) {
            return hr;
        }
    }

    // The device the service made for the snapshot of a volume.
    std::wstring DeviceOf(const std::wstring& volume) const
    {
        // Skips snapshots without an owner, since a foreign snapshot may be of the same volume. It
        // has to be asked before the release, which removes the set from the service; with no
        // match the empty result fails the comparison.
        for (const vssdouble::Snapshot& snapshot : service_.Snapshots()) {
            if (snapshot.volume == volume && snapshot.owner != nullptr)
                return snapshot.device;
        }
        return {};
    }

    // Every reference the client took is given back and every record it was handed is freed.
    void ExpectNothingHeld() const
    {
        EXPECT_EQ(service_.componentsAlive.load(), 0);
        EXPECT_EQ(service_.othersAlive.load(), 0);
        EXPECT_EQ(service_.recordsFilled.load(), service_.recordsFreed.load());
    }

    // Declared before source_ and so destroyed after it, because the installed source calls back
    // into this object.
    vssdouble::Service service_;
    std::unique_ptr<ShadowCopySourceScope> source_;
};

// Paths are reduced to volumes and repeats dropped: M:\, N:\dir, M:\dir gives devices for M and N,
// while a list starting with N:\dir gives N first.
TEST_F(ShadowCopyClient, EachVolumeIsCopiedOnceInTheOrderFirstNamed)
{
    struct Case {
        std::vector<std::wstring> paths;
        std::vector<wchar_t> volumes;
    };
    const Case cases[] = {
        {{L"M:\\", L"N:\\dir", L"M:\\dir"}, {L'M', L'N'}},
        {{L"N:\\dir", L"M:", L"N:\\"}, {L'N', L'M'}},
    };
    for (const Case& c : cases) {
        // The double's list of deletions grows over both cases, so only the difference counts: the
        // second case starts at 2 and ends at 4.
        const size_t deletedBefore = service_.Deleted().size();
        std::vector<std::wstring> devices;
        ASSERT_EQ(CreateInto(c.paths, devices), S_OK);
        std::vector<std::wstring> expected;
        for (wchar_t letter : c.volumes)
            expected.push_back(DeviceOf(VolumeGuidPath(letter)));
        EXPECT_EQ(devices, expected);
        // One set over two volumes counts as one.
        EXPECT_EQ(g_ShadowCopiesCreated.load(), 1);
        EXPECT_FALSE(ShadowSetIsLive());

        ReleaseShadowCopies();
        EXPECT_EQ(service_.Deleted().size() - deletedBefore, c.volumes.size());
        EXPECT_EQ(g_ShadowCopiesCreated.load(), 0);
        EXPECT_TRUE(service_.Snapshots().empty());
        ExpectNothingHeld();
    }
}

// Fails one call at a time along the creation and expects the same code thrown, the call's text
// logged and nothing changed for the caller. DeleteSnapshots isn't in the table because the
// release makes that call.
TEST_F(ShadowCopyClient, AFailingCallThrowsItsHResultAfterNamingIt)
{
    struct Case {
        Call call;
        const char* text;
    };
    const Case cases[] = {
        {Call::Create, "\"CreateVssBackupComponents(&m_vssClient->m_pVssObject)\""},
        {Call::InitializeForBackup, "\"m_vssClient->m_pVssObject->InitializeForBackup()\""},
        {Call::SetContext, "\"m_vssClient->m_pVssObject->SetContext(dwContext)\""},
        {Call::SetBackupState, "\"m_vssClient->m_pVssObject->SetBackupState(true, true, VSS_BT_COPY, false)\""},
        {Call::StartSnapshotSet,
         "\"m_vssClient->m_pVssObject->StartSnapshotSet(&m_vssClient->m_latestSnapshotSetID)\""},
        {Call::AddToSnapshotSet,
         "\"m_vssClient->m_pVssObject->AddToSnapshotSet((LPWSTR)volume.c_str(), GUID_NULL, &SnapshotID)\""},
        {Call::DoSnapshotSet, "\"m_vssClient->m_pVssObject->DoSnapshotSet(&pAsync)\""},
        {Call::SnapshotWait, "\"pAsync->Wait()\""},
        {Call::SnapshotQueryStatus, "\"pAsync->QueryStatus(&hrReturned, NULL)\""},
        {Call::GatherWriterStatus, "\"m_vssClient->m_pVssObject->GatherWriterStatus(&pnAsync)\""},
        {Call::WritersWait, "\"pnAsync->Wait()\""},
        {Call::WritersQueryStatus, "\"pnAsync->QueryStatus(&hrnReturned, NULL)\""},
        {Call::GetWriterStatusCount, "\"m_vssClient->m_pVssObject->GetWriterStatusCount(&cWriters)\""},
        {Call::GetWriterStatus, "\"m_vssClient->m_pVssObject->GetWriterStatus(iWriter, &idInstance, &idWriter, "
                                "&bstrWriterName, &eWriterStatus, &hrWriterFailure)\""},
        {Call::Query, "L\"m_pVssObject->Query(GUID_NULL, VSS_OBJECT_NONE, VSS_OBJECT_SNAPSHOT, &pIEnumSnapshots )\""},
        {Call::Next, "L\"pIEnumSnapshots->Next( 1, &Prop, &ulFetched )\""},
        {Call::GetSnapshotProperties,
         "\"m_vssClient->m_pVssObject->GetSnapshotProperties(WString2Guid(snapshotID), &Snap)\""},
    };
    // Raised by one before each case, so the first throws 0x8004F101 and the seventeenth
    // 0x8004F111. A code of its own for each case shows that the error came from the call under
    // test.
    HRESULT code = static_cast<HRESULT>(0x8004F100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ++code;
        // A scripted failure lasts until cleared; without this the earlier call would fail again
        // and the later one would not be reached.
        service_.ClearFailures();
        service_.Fail(c.call, code);
        Captured captured(L"failing-call");
        std::vector<std::wstring> devices{L"kept"};
        EXPECT_EQ(CreateInto({L"M:\\", L"N:\\"}, devices), code);
        // The caller's vector is replaced on success and left alone on failure; the entry put in
        // beforehand shows it.
        EXPECT_EQ(devices, std::vector<std::wstring>{L"kept"});
        EXPECT_EQ(g_ShadowCopiesCreated.load(), 0);
        const std::vector<std::string> messages = captured.Messages();
        EXPECT_TRUE(Contains(messages, std::string("ERROR: COM call ") + c.text + " failed."));
        EXPECT_TRUE(Contains(messages, "- Returned HRESULT = " + Hex(code)));
        EXPECT_TRUE(Contains(messages, "- Error text: <Unknown error code>"));
    }
    // No release ran between the cases, so this also checks that the failed creations leaked
    // nothing.
    service_.ClearFailures();
    ReleaseShadowCopies();
    ExpectNothingHeld();
}

// Here the calls themselves succeed and the operation's own result is the error, first for the
// snapshot set and then for the writers.
TEST_F(ShadowCopyClient, AnAsynchronousStatusBelowZeroIsThrown)
{
    std::atomic<HRESULT>* const statuses[] = {&service_.snapshotStatus, &service_.writersStatus};
    for (std::atomic<HRESULT>* status : statuses) {
        // Both are reset so that a single operation fails in each round.
        service_.snapshotStatus = VSS_S_ASYNC_FINISHED;
        service_.writersStatus = VSS_S_ASYNC_FINISHED;
        *status = VSS_E_FLUSH_WRITES_TIMEOUT;
        Captured captured(L"async-status");
        std::vector<std::wstring> devices;
        EXPECT_EQ(CreateInto({L"M:\\"}, devices), VSS_E_FLUSH_WRITES_TIMEOUT);
        EXPECT_TRUE(devices.empty());
        EXPECT_EQ(g_ShadowCopiesCreated.load(), 0);
        const std::vector<std::string> messages = captured.Messages();
        EXPECT_TRUE(Contains(messages, "Error during the last asynchronous operation."));
        EXPECT_TRUE(Contains(messages, "- Returned HRESULT = " + Hex(VSS_E_FLUSH_WRITES_TIMEOUT)));
        EXPECT_TRUE(Contains(messages, "- Error text: VSS_E_FLUSH_WRITES_TIMEOUT"));
        EXPECT_NE(captured.Console().find(L"- Please re-run VSHADOW.EXE with the /tracing option"), std::wstring::npos);
    }
}

// Success needs a device path for each volume. In the first round Query lists nothing; in the
// second the snapshots are found but their records carry a null device name.
TEST_F(ShadowCopyClient, ACreationWithoutADevicePathPerVolumeFails)
{
    std::atomic<bool>* const shortfalls[] = {&service_.queryFindsNothing, &service_.noDeviceName};
    for (std::atomic<bool>* shortfall : shortfalls) {
        service_.queryFindsNothing = false;
        service_.noDeviceName = false;
        *shortfall = true;
        std::vector<std::wstring> devices{L"kept"};
        EXPECT_EQ(CreateInto({L"M:\\", L"N:\\"}, devices), VSS_E_OBJECT_NOT_FOUND);
        EXPECT_EQ(devices, std::vector<std::wstring>{L"kept"});
        EXPECT_EQ(g_ShadowCopiesCreated.load(), 0);
    }
}

// Checks that the IDs and components of a failed creation don't leak into the next one.
TEST_F(ShadowCopyClient, ACreationAfterAFailedOneStartsFresh)
{
    // This call comes after the set is made, so the failed creation leaves two real snapshots
    // behind, which the next one has to get rid of.
    service_.Fail(Call::GetSnapshotProperties, VSS_E_UNEXPECTED_PROVIDER_ERROR);
    std::vector<std::wstring> devices;
    ASSERT_EQ(CreateInto({L"M:\\", L"N:\\"}, devices), VSS_E_UNEXPECTED_PROVIDER_ERROR);
    ASSERT_EQ(service_.Snapshots().size(), 2u) << "the failed creation's set was made";
    const std::vector<vssdouble::Snapshot> failedSet = service_.Snapshots();

    service_.ClearFailures();
    ASSERT_EQ(CreateInto({L"M:\\", L"N:\\"}, devices), S_OK);
    EXPECT_EQ(service_.componentsMade.load(), 2);
    EXPECT_EQ(service_.componentsAlive.load(), 1) << "the first components are released";
    const std::vector<vssdouble::Snapshot> now = service_.Snapshots();
    ASSERT_EQ(now.size(), 2u) << "only the new set lives";
    EXPECT_EQ(devices, (std::vector<std::wstring>{now[0].device, now[1].device}));
    // A scripted failure returns before the double notes the ID, so the list holds what the second
    // creation asked for.
    for (const vssdouble::Snapshot& old : failedSet) {
        for (const GUID& asked : service_.PropertiesAskedFor())
            EXPECT_FALSE(IsEqualGUID(asked, old.id)) << "an old snapshot ID was asked for";
    }
}

// The foreign snapshot is of volume M too and Query lists it with the others, so volume or
// position can't tell it apart.
TEST_F(ShadowCopyClient, TheReleaseDeletesOnlyTheSetsOwnSnapshots)
{
    const GUID foreign = service_.AddForeignSnapshot(VolumeGuidPath(L'M'));
    std::vector<std::wstring> devices;
    ASSERT_EQ(CreateInto({L"M:\\", L"N:\\"}, devices), S_OK);
    ReleaseShadowCopies();
    const std::vector<vssdouble::Snapshot> left = service_.Snapshots();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(left[0].id, foreign));
    // Snapshots that merely end with their components aren't in this list, so 2 means that each
    // was deleted by a call.
    EXPECT_EQ(service_.Deleted().size(), 2u);
    ExpectNothingHeld();
}

// The error is thrown on to the caller, yet the client must first drop its components, and with
// them the snapshots it could not delete.
TEST_F(ShadowCopyClient, AFailedDeletionStillEndsTheSet)
{
    std::vector<std::wstring> devices;
    ASSERT_EQ(CreateInto({L"M:\\"}, devices), S_OK);
    service_.Fail(Call::DeleteSnapshots, VSS_E_BAD_STATE);
    // Started after the creation, so what it holds comes from the release alone.
    Captured captured(L"failed-deletion");
    HRESULT thrown = S_OK;
    try {
        ReleaseShadowCopies();
    } catch (HRESULT hr) {
        thrown = hr;
    }
    EXPECT_EQ(thrown, VSS_E_BAD_STATE);
    EXPECT_TRUE(m_vssClient == nullptr);
    EXPECT_EQ(g_ShadowCopiesCreated.load(), 0);
    EXPECT_TRUE(service_.Snapshots().empty()) << "the released components end the set";
    ExpectNothingHeld();
    const std::vector<std::string> messages = captured.Messages();
    EXPECT_TRUE(Contains(messages, "ERROR: COM call L\"m_pVssObject->DeleteSnapshots(Snap.m_SnapshotId, "
                                   "VSS_OBJECT_SNAPSHOT,FALSE,&lSnapshots,&idNonDeleted)\" failed."));
    EXPECT_TRUE(Contains(messages, "- Error text: VSS_E_BAD_STATE"));
    EXPECT_NE(captured.Console().find(L"Error while deleting shadow copies..."), std::wstring::npos);
}

TEST_F(ShadowCopyClient, AReleaseWithoutASetWritesNothing)
{
    Captured captured(L"empty-release");
    ReleaseShadowCopies();
    EXPECT_TRUE(captured.Messages().empty());
    EXPECT_TRUE(captured.Console().empty());
    EXPECT_EQ(service_.componentsMade.load(), 0);
}

// Holds a creation inside the snapshot set's Wait and starts a release meanwhile; the release must
// finish after the creation and then find a complete set to delete.
TEST_F(ShadowCopyClient, AReleaseOnAnotherThreadWaitsForTheCreation)
{
    // Both events are manual-reset and start unsignalled, so a signal sent before the other side
    // waits isn't lost.
    ScopedHandle gate(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    service_.waitGate = gate.Get();
    service_.waitEntered = entered.Get();

    std::vector<std::wstring> devices;
    // A value that a finished creation would not leave, so a thread that never stored its result
    // is noticed.
    HRESULT created = E_PENDING;
    std::thread creation([&] { created = CreateInto({L"M:\\", L"N:\\"}, devices); });
    // From here on the creation is known to be in progress, which the release has to meet for the
    // test to mean anything.
    ASSERT_EQ(WaitForSingleObject(entered.Get(), 10000), WAIT_OBJECT_0);

    std::atomic<bool> released{false};
    HRESULT releaseResult = S_OK;
    std::thread release([&] {
        try {
            ReleaseShadowCopies();
        } catch (HRESULT hr) {
            releaseResult = hr;
        }
        released = true;
    });
    // Gives a release that doesn't wait enough time to finish and be seen.
    Sleep(300);
    EXPECT_FALSE(released.load()) << "the release went ahead of a creation in progress";
    SetEvent(gate.Get());
    // Both joins come before the plain variables are read, since the threads write them without a
    // lock.
    creation.join();
    release.join();

    EXPECT_EQ(created, S_OK);
    EXPECT_EQ(devices.size(), 2u);
    EXPECT_EQ(releaseResult, S_OK);
    EXPECT_TRUE(m_vssClient == nullptr);
    EXPECT_EQ(g_ShadowCopiesCreated.load(), 0);
    EXPECT_TRUE(service_.Snapshots().empty());
    ExpectNothingHeld();
}

// With the system's own vssapi.dll, which under Wine makes no shadow copies: the live volumes are
// read, and the log says so once.
TEST(ShadowCopyClientLive, UnderWineTheLiveVolumesAreRead)
{
    ASSERT_FALSE(VolumeGuidPath(L'M').empty()) << "the disk fixtures' drives are defined";
    Captured captured(L"live");
    std::vector<std::wstring> devices;
    VSCreate({L"M:\\", L"N:\\dir"}, devices);
    // The result is the bare drive, without the backslash or directory of the path passed in:
    // N:\dir gives N:.
    EXPECT_EQ(devices, (std::vector<std::wstring>{L"M:", L"N:"}));
    // Live volumes count as a set too, so the release has something to end.
    EXPECT_EQ(g_ShadowCopiesCreated.load(), 1);
    EXPECT_TRUE(ShadowSetIsLive());
    ReleaseShadowCopies();
    EXPECT_FALSE(ShadowSetIsLive());
    EXPECT_EQ(g_ShadowCopiesCreated.load(), 0);

    const std::vector<std::string> messages = captured.Messages();
    const auto live = std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
        return message.find("the backup reads the live volumes") != std::string::npos;
    });
    // Once for the set, although two volumes are read.
    EXPECT_EQ(live, 1);
    EXPECT_EQ(captured.Console().find(L"Deleting shadow copy"), std::wstring::npos);
}

} // namespace
