/*
 * Provides hidden windows that take the place of the progress page and record what a job sends
 * them, plus a runner that keeps those windows responsive. The job works on its own thread while
 * the calling thread dispatches messages, so the window procedures fill the two shared records on
 * the thread that made the windows. A new page empties both records, and they stay readable after
 * the page is gone.
 */
#include "tests/support/ProgressPageStandIn.h"

#include "Base/ScopedHandle.h"

#include "Controls/OrvelLabel.h"

#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ProgressIds.h"
#include "Forms/Shell/ShellGlobals.h"

#include <thread>

namespace {

// Kept outside the class because the window procedures get no pointer to the page object; two
// pages at once would mix their records.
std::vector<BarMessage> g_barMessages;
std::vector<std::wstring> g_progressLines;

LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Takes the whole range of bar messages by their numeric order. Others, such as a caption
    // being set, get the default handling, which stores the text that Caption reads.
    if (message >= WM_BAR_SETMAX && message <= WM_BAR_STEP) {
        g_barMessages.push_back({GetDlgCtrlID(window), message, wParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK PageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PROGRESS_LINE) {
        auto* text = reinterpret_cast<wchar_t*>(wParam);
        // The message hands over an array made with new[]: the text is copied into the record
        // first, then freed here, so the sender must not touch it after posting.
        g_progressLines.push_back(text);
        delete[] text;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void Pump()
{
    MSG msg;
    // Empties the queue and returns at once; waiting is left to the caller.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace

std::ostream& operator<<(std::ostream& out, const BarMessage& m)
{
    return out << "{" << m.id << ", 0x" << std::hex << m.message << std::dec << ", " << m.value << "}";
}

ProgressPageStandIn::ProgressPageStandIn()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW page = {};
    page.lpfnWndProc = PageProc;
    page.hInstance = instance;
    page.lpszClassName = L"ProgressPageStandIn";
    RegisterClassW(&page);
    WNDCLASSW control = {};
    control.lpfnWndProc = ControlProc;
    control.hInstance = instance;
    control.lpszClassName = L"ProgressPageStandInControl";
    RegisterClassW(&control);
    RegisterOrvelLabel();
    window = CreateWindowExW(0, L"ProgressPageStandIn", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, instance,
                             nullptr);
    if (window != nullptr)
        CreateOrvelLabel(window, IDC_PROGRESS_EXPLANATION, RECT{0, 0, 400, 20}, L"", 0, kExplanationColour, 1, 0, 12,
                         nullptr, LABEL_PLAIN);
    if (window != nullptr)
        for (int id : {IDC_BAR_SCAN, IDC_BAR_ANALYZE, IDC_BAR_STAGE3})
            CreateWindowExW(0, L"ProgressPageStandInControl", L"", WS_CHILD, 0, 0, 100, 20, window,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    // Emptied last, so that neither an earlier page's entries nor anything received while the
    // windows were made counts for this one.
    g_barMessages.clear();
    g_progressLines.clear();
}

ProgressPageStandIn::~ProgressPageStandIn()
{
    // Reset before the window is destroyed, so the global never names a dead window.
    g_ProgressPage = nullptr;
    if (window != nullptr)
        DestroyWindow(window);
}

bool ProgressPageStandIn::Valid() const
{
    // The window is tested first; the label and the last bar created then stand for the children.
    return window != nullptr && Child(IDC_PROGRESS_EXPLANATION) != nullptr && Child(IDC_BAR_STAGE3) != nullptr;
}

std::wstring ProgressPageStandIn::Caption(int id) const
{
    wchar_t text[256] = {};
    // The count includes the terminator, so at most 254 characters come back.
    GetWindowTextW(Child(id), text, 255);
    return text;
}

const std::vector<BarMessage>& ProgressPageStandIn::BarMessages() const
{
    return g_barMessages;
}

const std::vector<std::wstring>& ProgressPageStandIn::ProgressLines() const
{
    return g_progressLines;
}

bool RunWhilePumping(const std::function<void()>& job)
{
    // Manual reset, so the event stays signalled once the job has ended. It outlives the worker,
    // which is joined before this function returns.
    const ScopedHandle doneEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE done = doneEvent.Get();
    std::thread worker([&job, done] {
        job();
        SetEvent(done);
    });
    bool finished = false;
    for (;;) {
        // The 60000 ms start afresh with every wait, so messages that arrive in between extend the
        // total time allowed.
        const DWORD woken = MsgWaitForMultipleObjects(1, &done, FALSE, 60000, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) {
            finished = true;
            break;
        }
        // One past the only handle means that messages are waiting; a timeout or a failed wait
        // leaves the loop.
        if (woken != WAIT_OBJECT_0 + 1)
            break;
        Pump();
    }
    if (!finished)
        WaitForSingleObject(done, INFINITE);
    worker.join();
    Pump(); // what was posted last
    return finished;
}
