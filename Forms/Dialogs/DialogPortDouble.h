#pragma once
#include <memory>
#include <string>
#include <vector>

#include "Base/DialogPort.h"

// Another implementation of the questions of Base/DialogPort.h, for the tests of the engine and
// the benchmarks, which run without windows. The login result goes to it as well, so that a test
// without a frame window can take the connection.
class DialogPortDouble {
public:
    virtual ~DialogPortDouble() = default;
    virtual bool AskOkCancel(const std::wstring& text) = 0;
    virtual int ChooseMissingBackups(std::vector<std::wstring>& names) = 0;
    virtual int AskThreeWay(const std::wstring& title, const std::wstring& text, const std::wstring& first,
                            const std::wstring& second) = 0;
    virtual void ShowChooseMessage(const std::wstring& text) = 0;
    virtual int ChooseFromList(const std::wstring& title, const std::wstring& text, const std::wstring& header,
                               std::vector<std::wstring>& rows) = 0;
    virtual std::unique_ptr<ProgressBox> ShowProgressBox(const std::wstring& text) = 0;
    virtual void ReportLoginResult(OpenSSL* connection) = 0;
};

// From now on the port's calls go to `stand` (null: to the choose dialog again); not owned.
void InstallDialogPortDouble(DialogPortDouble* stand);
// The double in place, or null.
DialogPortDouble* InstalledDialogPortDouble();
