/*
 * Asks the current destination to confirm the uploaded inventory and records the answer in two
 * places: the job's result code and the name of the local copy. DoValidateInventory holds the job,
 * opens a connection through Validate and turns a throw into the same job failure as a refusal.
 * Only a confirmed inventory is renamed. The return value is true on every path, so callers learn
 * of a failure from the job's statistics.
 */
#include "Util/Backup/ValidatePhase.h"

#include "Class/JobResult.h"
#include "Base/LogFormat.h"
#include "Class/XEnvironment.h"
#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "SSL/OpenSSL.h"
#include "Class/JobState.h"
#include "Base/Progress.h"
#include "Base/TextConvert.h"

#include <exception>
#include <memory>

namespace {

// At most this much of the destination's reply reaches the log.
constexpr size_t kReplyLogMost = 1000;

// Empty when the current destination has no entry. The sign is tested before the cast, because -1
// as size_t would become a huge index.
std::wstring HistoryFolder()
{
    const int32_t current = g_Environment.currentDestination;
    const auto& folders = g_Environment.historyFolders;
    return current >= 0 && static_cast<size_t>(current) < folders.size() ? folders[static_cast<size_t>(current)]
                                                                          : std::wstring();
}

// Renames the local copy; the job state keeps the name of the file that exists.
void MarkValidated(XInventory& job)
{
    // Folder and name are joined as they are, so the folder must end with its separator.
    const std::wstring folder = HistoryFolder();
    const std::wstring fresh = ValidatedName(job.runName);
    if (MoveFileW((folder + job.runName).c_str(), (folder + fresh).c_str())) {
        job.runName = fresh;
        return;
    }
    // Taken before the strings for the log are built, since later calls may overwrite the thread's
    // last error. A failed rename is only logged: the job doesn't fail and runName stays.
    const DWORD error = GetLastError();
    XLOG(LogLevelError, L"DoValidateInventory", L"Could not rename %s to %s (error %u).\n",
         (folder + job.runName).c_str(), fresh.c_str(), static_cast<unsigned>(error));
}

void Validate(XInventory& job, std::unique_ptr<OpenSSL>& connection)
{
    // The caller owns the connection, so it outlives a throw from here and is dropped only after
    // the caller has logged the failure.
    connection = std::make_unique<OpenSSL>(false, 0, true, false, false, -1, OpenSSL::Folders::MakeNone);
    std::string reply;
    const bool valid = connection->ValidateInventory(job.runName, reply);
    reply.resize(kReplyLogMost < reply.size() ? kReplyLogMost : reply.size());
    if (!valid) {
        job.statistics.Fail(JOB_VALIDATION_FAILED);
        XLOG(LogLevelError, L"DoValidateInventory", L"Validate Backup Failed with Error %s.\n", ToWide(reply).c_str());
    } else {
        MarkValidated(job);
        XLOG(LogLevelError, L"DoValidateInventory", L"Validate Backup Succeeded with result %s.\n",
             ToWide(reply).c_str());
    }
    XLOG(LogLevelLifecycle, L"DoValidateInventory", L"Validate Backup Finished.\n");
}

} // namespace

std::wstring ValidatedName(const std::wstring& name)
{
    // With "a.OBFU.zip" the cut leaves "a.OBF" and the result is "a.OBFV.zip". A name shorter than
    // 5 characters gives just "V.zip"; the ending is not checked.
    return (name.size() >= 5 ? name.substr(0, name.size() - 5) : std::wstring()) + L"V.zip";
}

bool DoValidateInventory()
{
    // The shared pointer keeps the job alive until this function returns, even if the global one
    // is replaced meanwhile. With no job there is nothing to validate.
    const std::shared_ptr<XInventory> job = HoldInventory();
    if (job == nullptr)
        return true;
    XLOG(LogLevelLifecycle, L"DoValidateInventory", L"Validate Backup Started.\n");
    PostProgressText(L"Validating Backup...", 5);
    std::unique_ptr<OpenSSL> connection;
    try {
        Validate(*job, connection);
        return true;
    } catch (const std::exception& error) {
        XLOG(LogLevelError, L"DoValidateInventory", L"Exception: %s\n", ToWide(error.what()).c_str());
    } catch (...) {
        XLOG(LogLevelError, L"DoValidateInventory", L"Unknown Exception\n");
    }
    // Reached only after a throw; a plain refusal has already set the code in Validate.
    job->statistics.Fail(JOB_VALIDATION_FAILED);
    DebugOutput(L"Failed to Connect\n");
    XLOG(LogLevelError, L"DoValidateInventory", L"Validate Backup Failed.\n");
    return true;
}
