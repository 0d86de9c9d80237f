#pragma once
#include <windows.h>

#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "tests/support/ControlHarness.h"

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The next choose dialog a panel opens, answered as a person would from a thread of the test's own
// while the panel's thread waits in the dialog: the fields typed (each change reaches the dialog as
// the user's typing does), then a button clicked with the display's own pointer.
class ChooseDialogAnswer {
public:
    ChooseDialogAnswer(std::vector<std::pair<int, std::wstring>> fields, int button)
    {
        const HWND previous = g_ChooseDlg.dialog.load();
        thread_ = std::thread([this, fields = std::move(fields), button, previous] {
            const HWND dialog = WaitForDialog(previous, button);
            if (dialog == nullptr)
                return;
            opened = true;
            for (const auto& [id, text] : fields)
                SetWindowTextW(GetDlgItem(dialog, id), text.c_str());
            RECT place = {};
            GetWindowRect(GetDlgItem(dialog, button), &place);
            StartLinuxProgram(L"/usr/bin/xdotool", L"mousemove " + std::to_wstring((place.left + place.right) / 2) +
                                                       L" " + std::to_wstring((place.top + place.bottom) / 2) +
                                                       L" sleep 0.15 click 1");
        });
    }
    ~ChooseDialogAnswer()
    {
        if (thread_.joinable())
            thread_.join();
    }
    ChooseDialogAnswer(const ChooseDialogAnswer&) = delete;
    ChooseDialogAnswer& operator=(const ChooseDialogAnswer&) = delete;

    // Set once the dialog showed.
    std::atomic<bool> opened{false};

private:
    // The dialog opened after `previous`, once its control `id` shows; null after 15 seconds.
    static HWND WaitForDialog(HWND previous, int id)
    {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 15000) {
            const HWND dialog = g_ChooseDlg.dialog.load();
            if (dialog != nullptr && dialog != previous && IsWindowVisible(dialog)) {
                const HWND control = GetDlgItem(dialog, id);
                if (control != nullptr && IsWindowVisible(control)) {
                    Sleep(300);
                    return dialog;
                }
            }
            Sleep(20);
        }
        return nullptr;
    }

    std::thread thread_;
};
