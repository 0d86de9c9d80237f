#include "Class/XLog.h"
#include "Class/XOptions.h"
#include "Class/XUser.h"
#include "Controls/Notifications.h"
#include "Forms/Pages/TypedText.h"
#include "Forms/Options/OptionPanelCommon.h"
#include "Forms/Options/OptionPanels.h"
#include "Forms/Options/OptionTemplateIds.h"
#include "Forms/Options/SecretPhrase.h"
#include "Forms/Options/SecretPhraseRules.h"
#include "Base/DialogPort.h"
#include "Base/ShellPort.h"
#include "Base/TextConvert.h"

#include <string>

// The Advanced panel: upload threads, beta updates, detailed logging, private-key encryption, and
// the secret phrase that keys the encryption. Neither the phrase nor its digests ever reach a log.

namespace {

constexpr int kUploadThreads = 11704;
constexpr int kDebugLogging = 11705;
constexpr int kBetaUpdates = 11706;
constexpr int kEncryption = 11708;
constexpr int kShowPhrase = 11709;
constexpr int kPhrase = 11712;
constexpr int kPhraseAgain = 11714;
constexpr int kSetSecret = 1022;
constexpr int kPhraseGroup[] = {11709, 11710, 11715, 11713, 11714, 11711, 11712, 1022};

OrvelPanel* g_AdvancedRecord = nullptr;

void ShowPhraseGroup(HWND panel, bool shown)
{
    for (const int id : kPhraseGroup)
        ShowWindow(GetDlgItem(panel, id), shown ? SW_SHOW : SW_HIDE);
}

void OnBetaUpdates(HWND panel)
{
    if (PanelCheck(panel, kBetaUpdates) != 0 &&
        AskOkCancel(L"Beta updates will update your software to beta software.\nThis software may not work. "
                    L"It has not been fully tested.\nBy clicking Ok you are accepting all risks.\n\nDo you still "
                    L"want to enable Automatic Updates (Betas)?")) {
        g_Options.betaUpdates = 1;
        return;
    }
    g_Options.betaUpdates = 0;
    SetPanelCheck(panel, kBetaUpdates, 0);
}

// Without a stored phrase nothing is stored: an empty phrase's digests would key the backups with
// a key anyone derives. The client encrypts only once a phrase's digest is stored.
void OnEncryption(HWND panel)
{
    g_Options.privateKeyEncryption = PanelCheck(panel, kEncryption);
    ShowPhraseGroup(panel, g_Options.privateKeyEncryption != 0);
    if (g_Options.privateKeyEncryption != 0 && g_User.phraseMd5Hex.size() < 5)
        Shell().StatusText(L"Backups are not encrypted until a Secret Phrase is set.");
}

void OnShowPhrase(HWND panel)
{
    const WPARAM mask = PanelCheck(panel, kShowPhrase) != 0 ? 0 : L'*';
    for (const int id : {kPhrase, kPhraseAgain}) {
        const HWND edit = GetDlgItem(panel, id);
        SendMessageW(edit, EM_SETPASSWORDCHAR, mask, 0);
        InvalidateRect(edit, nullptr, TRUE);
        SetFocus(edit);
    }
}

void OnSetSecret(HWND panel)
{
    const std::wstring first = TypedText(panel, kPhrase);
    const std::wstring rejection = SecretPhraseRejection(first, TypedText(panel, kPhraseAgain));
    if (!rejection.empty()) {
        // Only the rule is logged, never the phrase or a trace of its characters.
        XLOG(LogLevelDetail, L"OptionsAdvancedProc", L"Secret phrase refused: %s\n", rejection.c_str());
        Shell().StatusText(rejection.c_str());
        return;
    }
    // Older backups stay encrypted under the phrase they were made with, and nothing keeps a
    // replaced phrase: the person must know that before it goes.
    const bool phraseStored = g_User.phraseMd5Hex.size() >= 5;
    if (phraseStored && ToNarrow(first) != g_User.secretPhrase &&
        !AskOkCancel(L"A Secret Phrase is already set.\nBackups made before this change can only be restored "
                     L"with the old phrase: keep it safe.\n\nDo you want to replace the Secret Phrase?")) {
        // The rejected phrase goes from the fields: they show what is stored, which is not it.
        SetDlgItemTextW(panel, kPhrase, L"");
        SetDlgItemTextW(panel, kPhraseAgain, L"");
        Shell().StatusText(L"The Secret Phrase was not changed.");
        return;
    }
    if (!StoreSecretPhrase(g_User, first)) {
        Shell().StatusText(L"The Secret Phrase could not be saved!");
        return;
    }
    Shell().StatusText(L"Secret Phrase Successfully Set!");
}

INT_PTR OnAdvancedCommand(HWND panel, WPARAM wParam, LPARAM lParam)
{
    switch (LOWORD(wParam)) {
    case kUploadThreads:
        g_Options.multipleUploadThreads = PanelCheck(panel, kUploadThreads);
        return 0;
    case kDebugLogging:
        g_Options.debugLogging = PanelCheck(panel, kDebugLogging);
        g_Log.detailed = g_Options.debugLogging;
        return 0;
    case kBetaUpdates:
        OnBetaUpdates(panel);
        return 0;
    case kEncryption:
        OnEncryption(panel);
        return 0;
    case kShowPhrase:
        OnShowPhrase(panel);
        return 0;
    case kSetSecret:
        // A held button repeats; the phrase is set once, on the release.
        if (HIWORD(wParam) == CN_CLICK)
            OnSetSecret(panel);
        return 0;
    default:
        return DefWindowProcW(panel, WM_COMMAND, wParam, lParam);
    }
}

INT_PTR AdvancedMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    INT_PTR result = 0;
    if (g_AdvancedRecord != nullptr &&
        HandleCommonPanelMessage(*g_AdvancedRecord, window, message, wParam, lParam, result))
        return result;
    return message == WM_COMMAND ? OnAdvancedCommand(window, wParam, lParam) : 0;
}

} // namespace

INT_PTR CALLBACK OptionsAdvancedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return GuardPanelProc(ORVEL_PROC_SITE(L"OptionsAdvancedProc"), window, message, wParam, lParam,
                          [&] { return AdvancedMessage(window, message, wParam, lParam); });
}

HWND CreateAdvancedPanel(OrvelPanel& record, HINSTANCE instance, HWND frame, HDC* context)
{
    g_AdvancedRecord = &record;
    const HWND panel = CreateOptionPanel(record, instance, frame, context, IDD_OPT_ADVANCED, OptionsAdvancedProc);
    if (panel == nullptr)
        return nullptr;
    SetPanelCheck(panel, kDebugLogging, g_Options.debugLogging);
    SetPanelCheck(panel, kUploadThreads, g_Options.multipleUploadThreads);
    SetPanelCheck(panel, kBetaUpdates, g_Options.betaUpdates);
    SetPanelCheck(panel, kEncryption, g_Options.privateKeyEncryption);
    for (const int label : {11701, 11702, 11703, 11707, 11710, 11715})
        StyleOptionLabel(panel, label);
    StylePanelButton(panel, kSetSecret);
    ShowPhraseGroup(panel, g_Options.privateKeyEncryption != 0);
    const std::wstring phrase = ToWide(g_User.secretPhrase);
    SetDlgItemTextW(panel, kPhrase, phrase.c_str());
    SetDlgItemTextW(panel, kPhraseAgain, phrase.c_str());
    PlaceOptionPanel(panel, 175, 30);
    return panel;
}
