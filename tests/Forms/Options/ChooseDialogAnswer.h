#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include "Forms/Dialogs/OrvelChooseDLG.h"
#include "tests/support/ControlHarness.h"

#include <atomic>
#include <functional>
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
            const HWND control = GetDlgItem(dialog, button);
            RECT place = {};
            GetWindowRect(control, &place);
            // Pressed once the display shows the button under the pointer, as a person sees it.
            MovePointerTo(POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2});
            PointerReaches(control);
            // A button the pointer left (the one that opened the dialog) keeps the pointer captured
            // until its thread sees the move; a press before that would be that button's.
            const DWORD thread = GetWindowThreadProcessId(control, nullptr);
            Until([&] {
                GUITHREADINFO info = {};
                info.cbSize = sizeof(info);
                return GetGUIThreadInfo(thread, &info) && (info.hwndCapture == nullptr || info.hwndCapture == control);
            }, 5000);
            StartLinuxProgram(L"/usr/bin/xdotool", L"sleep 0.15 click 1");
            // One click answers it; a dialog still open after it fails the case, and is closed so
            // the panel's thread is not left waiting in it.
            if (!Until([&] { return g_ChooseDlg.dialog.load() != dialog || !IsWindow(dialog); }, 15000)) {
                stuck_ = true;
                PostMessageW(dialog, WM_CLOSE, 0, 0);
            }
        });
    }
    ~ChooseDialogAnswer()
    {
        if (thread_.joinable())
            thread_.join();
        EXPECT_FALSE(stuck_.load()) << "the dialog was still open 15 s after the person's click";
    }
    ChooseDialogAnswer(const ChooseDialogAnswer&) = delete;
    ChooseDialogAnswer& operator=(const ChooseDialogAnswer&) = delete;

    // Set once the dialog showed.
    std::atomic<bool> opened{false};

private:
    static bool Until(const std::function<bool()>& done, DWORD timeoutMs)
    {
        const DWORD start = GetTickCount();
        while (!done()) {
            if (GetTickCount() - start >= timeoutMs)
                return false;
            Sleep(20);
        }
        return true;
    }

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
    std::atomic<bool> stuck_{false};
};
