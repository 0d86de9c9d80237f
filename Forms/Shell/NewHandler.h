#pragma once

// The process's out-of-memory handler: logs and throws WinException; never returns.
[[noreturn]] void NewHandler();
