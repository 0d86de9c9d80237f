#pragma once
#include <functional>

// How a thread procedure reports what reached its outermost catch.
enum class ThreadFailureText {
    // "Windows Exception %s\n", "C Exception %s\n", "Unknown Exception\n".
    Exception,
    // " Error on <function>: %s \n" and " Error on <function>\n": the scanner's and the analyzer's
    // threads, whose failures are read back from the log by that prefix.
    ErrorOn,
};

// Runs the body of a thread procedure so that no exception leaves the thread (one that does ends
// the process). What reaches here is logged at level 0 under `function` and `onFailure` runs (it
// typically fails the job). True when the body returned normally. Any thread may call it.
bool RunThreadGuarded(const wchar_t* function, const std::function<void()>& body,
                      const std::function<void()>& onFailure = {},
                      ThreadFailureText style = ThreadFailureText::Exception);
