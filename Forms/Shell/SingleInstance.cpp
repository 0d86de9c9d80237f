#include "Forms/Shell/SingleInstance.h"

#include "Forms/Shell/CommandSwitches.h"
#include "Forms/Shell/ResourceIds.h"

#include <cwchar>

namespace {

constexpr wchar_t kMarkerName[] = L"OrvelBackupSingleInstance";
constexpr DWORD kPollMs = 100;

// Kept for the life of the process: the marker is released only by the process's end.
HANDLE g_Marker = nullptr;

bool Owned(DWORD waitResult)
{
    return waitResult == WAIT_OBJECT_0 || waitResult == WAIT_ABANDONED;
}

// A restart's marker: a thread of its own waits for the holder's end and then holds the marker
// until this process ends (a mutex is released when its owning thread ends).
DWORD WINAPI HoldWhenFree(LPVOID)
{
    if (Owned(WaitForSingleObject(g_Marker, INFINITE)))
        Sleep(INFINITE);
    return 0;
}

void BringForward(HWND main, HWND frame)
{
    SetForegroundWindow(main);
    ShowWindow(main, SW_RESTORE);
    if (frame != nullptr)
        ShowWindow(frame, SW_RESTORE);
    SetActiveWindow(main);
    SetForegroundWindow(main);
}

// Posted, not sent: a running instance still busy with its start-up reads it when it next takes its
// messages, where a bounded send gave up on it and the note was lost.
void AskRunningToLog(HWND frame)
{
    if (frame != nullptr)
        PostMessageW(frame, AlreadyRunningNoteMessage(), 0, 0);
}

} // namespace

UINT AlreadyRunningNoteMessage()
{
    static const UINT message = RegisterWindowMessageW(L"OrvelBackupAlreadyRunningNote");
    return message;
}

InstanceRole TakeInstanceMarker(bool restart)
{
    if (g_Marker == nullptr)
        g_Marker = CreateMutexW(nullptr, FALSE, kMarkerName);
    if (g_Marker == nullptr)
        return InstanceRole::Only; // no marker to be had: the program runs as it always could
    if (Owned(WaitForSingleObject(g_Marker, 0)))
        return InstanceRole::Only;
    if (!restart)
        return InstanceRole::Second;
    if (const HANDLE holder = CreateThread(nullptr, 0, HoldWhenFree, nullptr, 0, nullptr))
        CloseHandle(holder);
    return InstanceRole::Beside;
}

SecondStartOutcome MeetRunningInstance(const wchar_t* mainClassName, DWORD limitMs)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        const HWND main = FindWindowW(mainClassName, nullptr);
        const HWND frame = FindWindowW(L"ORVEL_TRANSPARENT", nullptr);
        if (main != nullptr && frame != nullptr) {
            AskRunningToLog(frame);
            BringForward(main, frame);
            return SecondStartOutcome::BroughtForward;
        }
        if (g_Marker != nullptr && Owned(WaitForSingleObject(g_Marker, kPollMs)))
            return SecondStartOutcome::TookOver;
        if (GetTickCount64() - start >= limitMs)
            return SecondStartOutcome::TimedOut;
    }
}

const wchar_t* ArgumentsOf(const wchar_t* fullCommandLine)
{
    if (fullCommandLine == nullptr)
        return L"";
    const wchar_t* at = fullCommandLine;
    if (*at == L'"') {
        const wchar_t* close = std::wcschr(at + 1, L'"');
        at = close != nullptr ? close + 1 : at + std::wcslen(at);
    } else {
        while (*at != L'\0' && *at != L' ' && *at != L'\t')
            ++at;
    }
    while (*at == L' ' || *at == L'\t')
        ++at;
    return at;
}

int EnforceSingleInstance(const wchar_t* fullCommandLine, DWORD limitMs)
{
    const bool restart = ReadCommandSwitches(ArgumentsOf(fullCommandLine)).restart;
    if (TakeInstanceMarker(restart) != InstanceRole::Second)
        return -1;
    wchar_t mainClass[101] = {};
    if (LoadStringW(GetModuleHandleW(nullptr), IDS_ORVEL_MAIN_CLASS, mainClass, 101) <= 0)
        lstrcpynW(mainClass, L"ORVELBACKUP", 101);
    return MeetRunningInstance(mainClass, limitMs) == SecondStartOutcome::TookOver ? -1 : 0;
}
