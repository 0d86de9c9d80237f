#include "Forms/Dialogs/OrvelChooseDLG.h"

#include "Controls/ControlWindow.h"
#include "Controls/Notifications.h"
#include "Controls/OrvelButton.h"
#include "Controls/OrvelLabel.h"
#include "Controls/WindowGuard.h"
#include "Forms/Shell/Messages.h"
#include "Forms/Shell/ShellState.h"

#include <memory>

namespace {

constexpr wchar_t kFrameClass[] = L"ORVELTRANSDLG";
constexpr wchar_t kDialogClass[] = L"ORVELDLG";

std::atomic<int> g_SettingsDialogs{0};

bool OfClass(HWND window, const wchar_t* name)
{
    wchar_t found[32] = {};
    return GetClassNameW(window, found, 32) > 0 && lstrcmpiW(found, name) == 0;
}

ChooseState* StateOf(HWND window)
{
    return static_cast<ChooseState*>(FloatingRecord(window));
}

void Close(ChooseState& state, int32_t result)
{
    AnswerFloating(state, result);
}

// CANCEL, the close orb and WM_CLOSE: a progress box only asks its owner to stop.
void Cancel(ChooseState& state)
{
    if (state.ownerCloses) {
        state.cancelRequested = 1;
        return;
    }
    if (state.onCancel)
        state.onCancel(state);
    state.resultText.clear();
    Close(state, CHOOSE_CANCEL);
}

void Ok(ChooseState& state)
{
    const int32_t result = state.onOk ? state.onOk(state) : CHOOSE_OK;
    Close(state, result);
}

void Choice(ChooseState& state, int32_t result)
{
    state.resultText.clear();
    Close(state, result);
}

// Buttons act on their release after a press (CN_CLICK) and orbs on their click (CN_ACTIVATE): a
// held OK's repeat ticks close nothing. Only the time buttons repeat.
void Command(ChooseState& state, int id, int code)
{
    if (state.kindCommand && state.kindCommand(state, id, code))
        return;
    switch (id) {
    case IDC_ORB_MENU:
        if (code == CN_ACTIVATE)
            OpenFloatingMenu(state);
        return;
    case IDC_CHOOSE_EXIT:
        if (code == CN_ACTIVATE)
            Cancel(state);
        return;
    case IDC_CHOOSE_OK:
        if (code == CN_CLICK)
            Ok(state);
        return;
    case IDC_CHOOSE_CANCEL:
        if (code == CN_CLICK)
            Cancel(state);
        return;
    case IDC_CHOOSE_SELECTALL:
        if (code == CN_CLICK)
            SelectAllRows(state);
        return;
    case IDC_CHOOSE_CLOSE:
        Choice(state, CHOOSE_CANCEL);
        return;
    case IDC_CHOOSE_FIRST:
        if (code == CN_CLICK)
            Choice(state, CHOOSE_OK);
        return;
    case IDC_CHOOSE_SECOND:
        if (code == CN_CLICK)
            Choice(state, CHOOSE_SECOND);
        return;
    }
}

LRESULT TakeProgressLine(ChooseState& state, WPARAM wParam)
{
    const std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(wParam));
    if (text != nullptr)
        SetLabelText(state.titleLabel, text.get(), 0xFFF0F0F0);
    return 1;
}

LRESULT DialogMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT answer = 0;
    auto* state = static_cast<ChooseState*>(FloatingPaneFirst(window, message, wParam, lParam, answer));
    if (state == nullptr)
        return answer;
    switch (message) {
    case WM_COMMAND:
        Command(*state, LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_PROGRESS_LINE:
        return TakeProgressLine(*state, wParam);
    case WM_CLOSE:
        Cancel(*state);
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        // The check box stands on the see-through background.
        SetBkColor(reinterpret_cast<HDC>(wParam), kMainColourKey);
        SetTextColor(reinterpret_cast<HDC>(wParam), RGB(240, 240, 240));
        return reinterpret_cast<LRESULT>(BackgroundBrush());
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT FrameMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT answer = 0;
    auto* state = static_cast<ChooseState*>(FloatingFrameFirst(window, message, wParam, lParam, answer));
    if (state == nullptr)
        return answer;
    switch (message) {
    case WM_ACTIVATEAPP:
        // The program came forward: its windows are out of the notification area.
        if (wParam != 0)
            g_WindowHidden = 0;
        break;
    case WM_CLOSE:
        Cancel(*state);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

LRESULT CALLBACK ChooseDLGProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"ChooseDLGProc"), window, message, wParam, lParam,
                           [&] { return DialogMessage(window, message, wParam, lParam); });
}

LRESULT CALLBACK ChooseDLGTransProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardWindowProc(ORVEL_PROC_SITE(L"ChooseDLGTransProc"), window, message, wParam, lParam,
                           [&] { return FrameMessage(window, message, wParam, lParam); });
}

void RegisterChooseDLG()
{
    RegisterFloatingClasses(kFrameClass, ChooseDLGTransProc, kDialogClass, ChooseDLGProc);
}

ChooseState* ChooseRecord(HWND window)
{
    if (window == nullptr || !(OfClass(window, kDialogClass) || OfClass(window, kFrameClass)))
        return nullptr;
    return StateOf(window);
}

OrvelChooseDLG::~OrvelChooseDLG() = default;

std::shared_ptr<ChooseState> OrvelChooseDLG::Create(int width, int height, int kind)
{
    auto state = std::make_shared<ChooseState>();
    state->kind = kind;
    state->width = width;
    state->height = height;
    FloatingLayout layout;
    layout.frameClass = kFrameClass;
    layout.paneClass = kDialogClass;
    layout.closeHelp = L"Exit Orvel Choose Dialog";
    layout.menuHelp = L"Orvel Backup Choose Dialog System Menu";
    if (!OpenModalFloating(state, layout, L"OrvelChooseDLG::Create"))
        return state;
    dialog = state->pane;
    frame = state->frame;
    return state;
}

int32_t OrvelChooseDLG::Wait(ChooseState& state)
{
    return WaitForFloating(state);
}

void RecordKind(ChooseState& state, int kind, int width, int height)
{
    state.kind = kind;
    state.width = width;
    state.height = height;
    state.resizable = kind != CHOOSE_KIND_MESSAGE && kind != CHOOSE_KIND_PROGRESS;
    state.ownerCloses = kind == CHOOSE_KIND_PROGRESS;
    if (state.frame != nullptr)
        InvalidateRect(state.frame, nullptr, FALSE);
}

HWND ChooseButton(const ChooseState& state, int id, RECT place, const wchar_t* caption)
{
    if (state.pane == nullptr)
        return nullptr;
    return CreateOrvelButton(state.pane, id, place, caption, 0xFF191919, 0xFF5A5A5A, state.panePicture.context);
}

HWND ChooseLabel(const ChooseState& state, int id, RECT place, const std::wstring& text, int alignment,
                 int lineAlignment, int fontSize)
{
    if (state.pane == nullptr)
        return nullptr;
    return CreateOrvelLabel(state.pane, id, place, text.c_str(), 0, 0xFFF0F0F0, lineAlignment, alignment, fontSize,
                            state.panePicture.context, LABEL_PLAIN);
}

bool SettingsDialogOpen()
{
    return g_SettingsDialogs.load() > 0;
}

SettingsDialogScope::SettingsDialogScope()
{
    ++g_SettingsDialogs;
}

SettingsDialogScope::~SettingsDialogScope()
{
    --g_SettingsDialogs;
}
