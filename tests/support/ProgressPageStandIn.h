#pragma once
#include <windows.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

// A hidden progress page on the test thread, with the explanation label (a real label control) and
// the Scan, Analyze and third stage bars as children. The bars record the bar messages they
// receive, the page the progress lines posted to it. Job threads set a bar's caption with a message
// sent to the test thread and the label's text with one posted to it, so jobs run through
// RunWhilePumping.
struct BarMessage {
    int id;
    UINT message;
    WPARAM value;
    bool operator==(const BarMessage& other) const
    {
        return id == other.id && message == other.message && value == other.value;
    }
};
std::ostream& operator<<(std::ostream& out, const BarMessage& message);

class ProgressPageStandIn {
public:
    ProgressPageStandIn();
    ~ProgressPageStandIn();
    ProgressPageStandIn(const ProgressPageStandIn&) = delete;
    ProgressPageStandIn& operator=(const ProgressPageStandIn&) = delete;

    // False without a display: the windows could not be made.
    bool Valid() const;
    HWND Child(int id) const { return GetDlgItem(window, id); }
    std::wstring Caption(int id) const;
    // What the page received since it was made (filled on the test thread only).
    const std::vector<BarMessage>& BarMessages() const;
    const std::vector<std::wstring>& ProgressLines() const;

    HWND window = nullptr;
};

// Runs `job` on a thread of its own while this thread dispatches its messages; false when the job
// took over a minute (it is still waited for, since it may hold the test's objects).
bool RunWhilePumping(const std::function<void()>& job);
