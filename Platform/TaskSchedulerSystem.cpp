/*
 * Registers and deletes tasks through the Task Scheduler's COM interfaces. Both operations connect
 * to the service and open its root folder first. A registration then fills a definition in memory,
 * saves it in one call and reads it back to compare it with the request. The helpers share a
 * `step` pointer, set before the calls whose failure they report, so the answer can name what went
 * wrong. It points to string literals and therefore stays valid after a helper returns.
 */
#include "Platform/TaskScheduler.h"

#include <oleauto.h>
#include <taskschd.h>

#include <cstdio>
#include <utility>

namespace {

// mingw's headers lack the logon trigger's interface: declared here from its documented IID
// {72DADE38-FAE4-4B3E-BAF4-5D009AF02B1C} and methods (after those of ITrigger).
const IID kIIDLogonTrigger = {0x72dade38, 0xfae4, 0x4b3e, {0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b, 0x1c}};
// The order of these methods is the order of their vtable slots. Moving, adding or removing one
// would make a call land on another method of the real interface.
struct ILogonTriggerDeclared : public ITrigger {
    virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR* delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR* user) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};

// One COM interface pointer, released once.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (p_ != nullptr)
            p_->Release();
    }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    // Gives the raw slot to a call that fills it. A pointer already held is not released first, so
    // use it on an empty ComPtr.
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

// A BSTR for the call's duration.
class Text {
public:
    // Allocated with the explicit length, as COM string parameters expect a BSTR with its length
    // prefix, not a plain wide string.
    explicit Text(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~Text() { SysFreeString(b_); }
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    operator BSTR() const { return b_; }

private:
    BSTR b_;
};

// Borrows the string without copying it, so the Text behind it must outlive the VARIANT and
// VariantClear must not be called on it. Null gives VT_EMPTY, which stands for an argument left
// out.
VARIANT Variant(BSTR text)
{
    VARIANT v;
    VariantInit(&v);
    if (text != nullptr) {
        v.vt = VT_BSTR;
        v.bstrVal = text;
    }
    return v;
}

// Joins the step and the code in hexadecimal: E_ACCESSDENIED while deleting gives "Cannot delete
// the task: 80070005". The cast makes the negative HRESULT print as its unsigned bits.
TaskAnswer Failed(const wchar_t* step, HRESULT code)
{
    wchar_t reason[200];
    std::swprintf(reason, 200, L"%ls: %lx", step, static_cast<unsigned long>(code));
    return TaskAnswer{false, code, reason};
}

// COM for the call on this thread, undone only when this call did it.
class ComScope {
public:
    // On a thread that already runs a single-threaded apartment this fails with
    // RPC_E_CHANGED_MODE, and the calls go on in that apartment. S_FALSE, for COM already
    // initialised in the same mode, is a success and needs its CoUninitialize too.
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

// The service is handed back along with the folder because Register still needs the connected
// service to create a definition.
HRESULT RootFolder(ComPtr<ITaskService>& service, ComPtr<ITaskFolder>& root, const wchar_t*& step)
{
    step = L"Failed to create an instance of ITaskService";
    HRESULT hr = CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                  service.OutVoid());
    if (FAILED(hr))
        return hr;
    step = L"ITaskService::Connect failed";
    // Empty server, user, domain and password connect to the local computer as the caller.
    VARIANT empty;
    VariantInit(&empty);
    hr = service->Connect(empty, empty, empty, empty);
    if (FAILED(hr))
        return hr;
    step = L"Cannot get Root Folder pointer";
    Text slash(L"\\");
    return service->GetFolder(slash, root.Out());
}

HRESULT Describe(ITaskDefinition* definition, const ScheduledTask& task, const wchar_t*& step)
{
    ComPtr<IRegistrationInfo> info;
    step = L"Cannot get identification pointer";
    HRESULT hr = definition->get_RegistrationInfo(info.Out());
    if (FAILED(hr))
        return hr;
    step = L"Cannot put identification info";
    Text author(task.author);
    if (FAILED(hr = info->put_Author(author)))
        return hr;
    ComPtr<ITaskSettings> settings;
    step = L"Cannot get settings pointer";
    if (FAILED(hr = definition->get_Settings(settings.Out())))
        return hr;
    // A limit of zero seconds means no limit, so the scheduler does not end a program that runs
    // for long. The results of this setting and the next are not checked; a failure there does not
    // stop the registration.
    Text none(L"PT0S");
    settings->put_ExecutionTimeLimit(none);
    settings->put_MultipleInstances(TASK_INSTANCES_PARALLEL);
    step = L"Cannot put setting info";
    // Lets a start that was missed happen as soon as the task can run. This result becomes the
    // result of the whole step.
    return settings->put_StartWhenAvailable(VARIANT_TRUE);
}

HRESULT AddLogonTrigger(ITaskDefinition* definition, const ScheduledTask& task, const wchar_t*& step)
{
    ComPtr<ITriggerCollection> triggers;
    step = L"Cannot get trigger collection";
    HRESULT hr = definition->get_Triggers(triggers.Out());
    if (FAILED(hr))
        return hr;
    ComPtr<ITrigger> trigger;
    step = L"Cannot create the trigger";
    if (FAILED(hr = triggers->Create(TASK_TRIGGER_LOGON, trigger.Out())))
        return hr;
    ComPtr<ILogonTriggerDeclared> logon;
    step = L"QueryInterface call failed for ILogonTrigger";
    if (FAILED(hr = trigger->QueryInterface(kIIDLogonTrigger, logon.OutVoid())))
        return hr;
    // The id and the start boundary only describe the trigger: their failure does not stop it.
    Text id(task.triggerId), start(task.startBoundary), delay(task.delay), user(task.user);
    logon->put_Id(id);
    logon->put_StartBoundary(start);
    step = L"Cannot put the trigger user";
    // Ties the trigger to one user's logon. Without a user it would fire when anyone logs on, so a
    // failure here ends the registration.
    if (FAILED(hr = logon->put_UserId(user)))
        return hr;
    step = L"Cannot put delay for logon trigger";
    // The delay is passed on as written and must be an ISO 8601 duration: "PT30S" waits thirty
    // seconds after the logon.
    return logon->put_Delay(delay);
}

HRESULT AddAction(ITaskDefinition* definition, const ScheduledTask& task, const wchar_t*& step)
{
    ComPtr<IActionCollection> actions;
    step = L"Cannot get Task collection pointer";
    HRESULT hr = definition->get_Actions(actions.Out());
    if (FAILED(hr))
        return hr;
    ComPtr<IAction> action;
    step = L"Cannot create the action";
    if (FAILED(hr = actions->Create(TASK_ACTION_EXEC, action.Out())))
        return hr;
    ComPtr<IExecAction> exec;
    step = L"QueryInterface call failed for IExecAction";
    if (FAILED(hr = action->QueryInterface(IID_IExecAction, exec.OutVoid())))
        return hr;
    step = L"Cannot set path of executable";
    Text path(task.program), arguments(task.arguments);
    if (FAILED(hr = exec->put_Path(path)))
        return hr;
    // The path alone makes a complete action, so an empty argument string skips the call and
    // cannot fail the registration.
    if (task.arguments.empty())
        return S_OK;
    step = L"Cannot set arguments of executable";
    return exec->put_Arguments(arguments);
}

HRESULT SetPrincipal(ITaskDefinition* definition, const wchar_t*& step)
{
    ComPtr<IPrincipal> principal;
    step = L"Cannot get principal pointer";
    HRESULT hr = definition->get_Principal(principal.Out());
    if (FAILED(hr))
        return hr;
    Text id(L"Principal1");
    principal->put_Id(id);
    // Runs the task in the user's existing logon session, which needs no stored password. Register
    // passes the same logon type again when it saves the task.
    principal->put_LogonType(TASK_LOGON_INTERACTIVE_TOKEN);
    step = L"Cannot put principal run level";
    return principal->put_RunLevel(TASK_RUNLEVEL_HIGHEST);
}

// What the service keeps of a registration: a task without its trigger, action or run level
// would never run as asked.
HRESULT CheckRegistered(IRegisteredTask* registered, const ScheduledTask& task, const wchar_t*& step)
{
    step = L"The registered task can't be read back";
    ComPtr<ITaskDefinition> kept;
    HRESULT hr = registered->get_Definition(kept.Out());
    if (FAILED(hr))
        return hr;
    ComPtr<ITriggerCollection> triggers;
    ComPtr<IActionCollection> actions;
    ComPtr<IPrincipal> principal;
    LONG triggerCount = 0, actionCount = 0;
    // Starts at the lower level, so that the comparison below fails unless the service reports the
    // highest one.
    TASK_RUNLEVEL_TYPE level = TASK_RUNLEVEL_LUA;
    // The chain stops at the first failure, which keeps later calls off null pointers and leaves
    // that call's code in `hr`.
    if (FAILED(hr = kept->get_Triggers(triggers.Out())) || FAILED(hr = triggers->get_Count(&triggerCount)) ||
        FAILED(hr = kept->get_Actions(actions.Out())) || FAILED(hr = actions->get_Count(&actionCount)) ||
        FAILED(hr = kept->get_Principal(principal.Out())) || FAILED(hr = principal->get_RunLevel(&level)))
        return hr;
    step = L"The registered task lacks its trigger, action or run level";
    // The trigger must match the request in both directions: with logonTrigger set, a count of 0
    // fails; without it, 0 passes and 1 fails.
    const bool whole = (triggerCount > 0) == task.logonTrigger && actionCount == 1 && level == TASK_RUNLEVEL_HIGHEST;
    return whole ? S_OK : E_FAIL;
}

class SystemTasks final : public TaskLayer {
public:
    TaskAnswer Register(const ScheduledTask& task) override
    {
        // Declared before the interface pointers so that it is destroyed after them: they must be
        // released before CoUninitialize.
        ComScope com;
        ComPtr<ITaskService> service;
        ComPtr<ITaskFolder> root;
        const wchar_t* step = L"";
        HRESULT hr = RootFolder(service, root, step);
        if (FAILED(hr))
            return Failed(step, hr);
        ComPtr<ITaskDefinition> definition;
        step = L"Failed to create a task definition";
        if (FAILED(hr = service->NewTask(0, definition.Out())))
            return Failed(step, hr);
        if (FAILED(hr = Describe(definition.Get(), task, step)))
            return Failed(step, hr);
        if (task.logonTrigger && FAILED(hr = AddLogonTrigger(definition.Get(), task, step)))
            return Failed(step, hr);
        if (FAILED(hr = AddAction(definition.Get(), task, step)) || FAILED(hr = SetPrincipal(definition.Get(), step)))
            return Failed(step, hr);
        // Named variables, because the VARIANTs below borrow these strings until the call returns.
        Text name(task.name), user(task.user), nothing(L"");
        ComPtr<IRegisteredTask> registered;
        step = L"Error saving the Task";
        // Up to here the definition exists in memory alone, so an earlier failure leaves the task
        // folder untouched. An existing task of the same name is replaced.
        hr = root->RegisterTaskDefinition(name, definition.Get(), TASK_CREATE_OR_UPDATE, Variant(user), Variant(nullptr),
                                          TASK_LOGON_INTERACTIVE_TOKEN, Variant(nothing), registered.Out());
        if (FAILED(hr))
            return Failed(step, hr);
        if (FAILED(hr = CheckRegistered(registered.Get(), task, step)))
            return Failed(step, hr);
        return TaskAnswer{true, S_OK, std::wstring()};
    }

    TaskAnswer Delete(const std::wstring& name) override
    {
        ComScope com;
        ComPtr<ITaskService> service;
        ComPtr<ITaskFolder> root;
        const wchar_t* step = L"";
        HRESULT hr = RootFolder(service, root, step);
        if (FAILED(hr))
            return Failed(step, hr);
        Text task(name);
        hr = root->DeleteTask(task, 0);
        // A missing task is the state the caller wants, so deleting twice answers done both times,
        // with S_OK instead of the service's code.
        if (SUCCEEDED(hr) || hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
            hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))
            return TaskAnswer{true, S_OK, std::wstring()};
        return Failed(L"Cannot delete the task", hr);
    }
};

} // namespace

TaskLayer& SystemTaskLayer()
{
    static SystemTasks layer;
    return layer;
}
