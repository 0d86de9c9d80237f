#pragma once
#include <string>
#include <vector>

// Which runs may have left temporary files in a local repository. Every writer (a process of
// this program on any computer sharing the repository) leaves a mark in the repository's
// "WRITERS" folder before its first temporary file and clears it after a clean end, so a refresh
// sweeps the chunk folders for stale temporaries only when a mark of another writer is there, when
// this process left a temporary behind, or once for a repository that has no "WRITERS" folder yet
// but holds chunk folders (it was written before marks existed; a new repository owes none). A
// mark of this process's name that this process did not set was left by an earlier process of the
// same id (Wine gives every process one id; Windows reuses ids): it is moved aside and honoured as
// another writer's. Any thread may call these.

// One temporary file in the DATA folder `root`, from before it is made until it is placed or
// removed. The process's mark is set (or its time renewed) by the constructor; a write that ends
// without Settled() keeps the mark for good, as a run killed part way does.
class TemporaryWrite {
public:
    explicit TemporaryWrite(const std::wstring& root);
    ~TemporaryWrite();
    TemporaryWrite(const TemporaryWrite&) = delete;
    TemporaryWrite& operator=(const TemporaryWrite&) = delete;
    // The temporary is gone: moved into place or deleted.
    void Settled() { settled_ = true; }

private:
    std::wstring root_;
    bool settled_ = false;
};

// What a refresh of the DATA folder `root` must do about temporaries: whether to sweep, and the
// marks it may delete after a complete sweep (those of other writers not renewed for two days:
// every temporary their runs left is a day old by then and goes in that sweep).
struct SweepPlan {
    bool sweep = false;
    std::vector<std::wstring> expiredMarks;
};
SweepPlan PlanTemporarySweep(const std::wstring& root);
// After the sweep the plan asked for ended: `complete` when it went through every folder (not
// stopped by the job's end). Deletes the expired marks and forgets what this process owed.
void TemporarySweepDone(const std::wstring& root, const SweepPlan& plan, bool complete);
// The clean end of this process's writes into `root`: its mark goes unless a temporary is being
// written or one was left behind.
void ClearWriterMark(const std::wstring& root);

// For the tests: this process's marks forgotten (not deleted), as a new process of the same id
// finds them.
void ForgetWriterStatesForTests();

// The mark folder of the DATA folder `root` ("...\VUVOZAVI\WRITERS") and this process's mark name.
std::wstring WriterMarkFolder(const std::wstring& root);
std::wstring OwnWriterMarkName();
