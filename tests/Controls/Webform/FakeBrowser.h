/*
 * Imitates a web browser control with one reference count and one set of public fields behind five
 * COM objects: FakeBrowser and its members ole, inPlace, container and point. The members forward
 * identity, counting and the calls that matter to their owner, whose On... methods hold the
 * behaviour. A site arrives through SetClientSite and a sink through the connection point's
 * Advise; Navigate then calls that sink before it returns. Unadvise and a null site give the
 * references back, which a test sees as null fields.
 */
#pragma once
#include <windows.h>

#include <exdisp.h>
#include <exdispid.h>
#include <ocidl.h>
#include <oleidl.h>

#include <atomic>
#include <new>
#include <string>

// A stand-in for the system's web browser object, for the web form host's tests: it answers the
// interfaces the host uses, fails the creation step it is told to, keeps the client site and the
// event sink the host gives it (so a test sees whether the host took them back), and fires
// BeforeNavigate2 (and, when asked, DocumentComplete) inside Navigate as the real one does. Counted;
// one thread.

// The host's creation steps that the stand-in can fail.
enum class FakeStep {
    // Matches no step that is asked about, so everything succeeds.
    None,
    // No method of FakeBrowser tests for this value, since the step is over once the object
    // exists.
    Create,
    QueryOle,
    SetClientSite,
    SetHostNames,
    DoVerb,
    QueryContainer,
    FindConnectionPoint,
    Advise,
    QueryBrowser,
};

// The event `id` with `count` empty arguments, sent to `sink`; BeforeNavigate2's URL (at 5, a
// variant by reference holding a string) and cancel flag (at 0) are filled when the count is 7.
inline HRESULT FireEvent(IDispatch* sink, DISPID id, const wchar_t* url, VARIANT_BOOL* cancel, UINT count = 7)
{
    // Room for eight arguments, so count must not be larger than that.
    VARIANT arguments[8];
    // Arguments not filled below reach the sink as VT_EMPTY instead of whatever the stack held.
    for (VARIANT& argument : arguments)
        VariantInit(&argument);
    VARIANT urlValue;
    VariantInit(&urlValue);
    urlValue.vt = VT_BSTR;
    // The string is a copy that lives until the VariantClear below, so a sink that wants to keep
    // the URL must copy it during the call.
    urlValue.bstrVal = SysAllocString(url);
    // The positions below are right only for the full argument count. With another count the
    // arguments stay empty, which lets a test send an event of the wrong shape.
    if (id == DISPID_BEFORENAVIGATE2 && count == 7) {
        // COM passes arguments in reverse order. Of the seven parameters of BeforeNavigate2 the
        // URL is the second, so it stands at 7 - 2 = 5, and Cancel, the last, at 0.
        arguments[5].vt = VT_VARIANT | VT_BYREF;
        arguments[5].pvarVal = &urlValue;
        arguments[0].vt = VT_BOOL | VT_BYREF;
        // The sink writes its answer straight into the caller's variable, so the caller can read
        // it as soon as FireEvent returns.
        arguments[0].pboolVal = cancel;
    }
    // DocumentComplete has two parameters, the browser object and the URL. Reversed, the URL is at
    // 0, and the object at 1 stays empty.
    if (id == DISPID_DOCUMENTCOMPLETE && count == 2) {
        arguments[0].vt = VT_VARIANT | VT_BYREF;
        arguments[0].pvarVal = &urlValue;
    }
    DISPPARAMS parameters = {arguments, nullptr, count, 0};
    const HRESULT result =
        sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    // Only this variant owns memory. The arguments are empty or point to values held elsewhere, so
    // they need no clearing.
    VariantClear(&urlValue);
    return result;
}

// Begins with a count of one, which belongs to whoever creates it. The last Release deletes the
// object, so it has to be made with new.
class FakeBrowser final : public IWebBrowser2 {
public:
    explicit FakeBrowser(FakeStep failAt) : failAt(failAt)
    {
        // The parts reach everything through this pointer, so it is set before any of them can be
        // handed out. It is not counted: they are members and live exactly as long as their owner.
        ole.owner = this;
        inPlace.owner = this;
        container.owner = this;
        point.owner = this;
    }
    // Gives back a site or sink still held at the end, so their counts come out even when the host
    // never detached.
    ~FakeBrowser() { Drop(); }

    // What a test reads.
    std::atomic<long> count{1};
    // Names the one step that fails. It is read at each call, so a test may change it between
    // calls.
    FakeStep failAt;
    // A counted reference, null before the host sets a site and again after it sets a null one.
    IOleClientSite* site = nullptr;
    // A counted reference to the one sink allowed at a time, null while nobody is connected.
    IDispatch* sink = nullptr;
    // Set by Close and not cleared again.
    bool closed = false;
    // Off by default, so Navigate sends only BeforeNavigate2. When on, DocumentComplete follows
    // unless the sink cancelled.
    bool completeInNavigate = false;
    // Navigate fails by throwing, as a method that runs out of memory would.
    bool throwInNavigate = false;
    // Counts attempts: a call that throws is counted too, but leaves lastNavigation at its earlier
    // value.
    int navigations = 0;
    std::wstring lastNavigation;

    // For steps with nothing to do but succeed or fail, such as SetHostNames and DoVerb. The steps
    // that change state test failAt themselves.
    HRESULT Fails(FakeStep step) const { return failAt == step ? E_FAIL : S_OK; }
    // Lets go of what the host gave it (for a test that ends with the host still attached).
    void Drop()
    {
        // Both fields are set to null after their release, so a second Drop, as from the
        // destructor, does nothing.
        if (site != nullptr)
            site->Release();
        site = nullptr;
        if (sink != nullptr)
            sink->Release();
        sink = nullptr;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        *object = nullptr;
        // These interfaces are bases of IWebBrowser2 in a single line, so one pointer serves them
        // all. IWebBrowser2 has its own test, so that the QueryBrowser step refuses it while the
        // older ones still answer.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebBrowser || iid == IID_IWebBrowserApp)
            *object = static_cast<IWebBrowser2*>(this);
        else if (iid == IID_IWebBrowser2 && failAt != FakeStep::QueryBrowser)
            *object = static_cast<IWebBrowser2*>(this);
        else if (iid == IID_IOleObject && failAt != FakeStep::QueryOle)
            *object = static_cast<IOleObject*>(&ole);
        else if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow)
            *object = static_cast<IOleInPlaceObject*>(&inPlace);
        else if (iid == IID_IConnectionPointContainer && failAt != FakeStep::QueryContainer)
            *object = static_cast<IConnectionPointContainer*>(&container);
        else
            return E_NOINTERFACE;
        // Reached only when an interface was found. The shared count is raised whichever part is
        // handed out, so a reference to any part keeps the whole object alive.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++count); }
    STDMETHODIMP_(ULONG) Release() override
    {
        // The new count is kept in a local because the member is gone after the delete.
        const long left = --count;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT OnSetClientSite(IOleClientSite* newSite)
    {
        // Only giving a site can fail. A null site is still accepted, so the host can detach even
        // in a test of this step.
        if (newSite != nullptr && failAt == FakeStep::SetClientSite)
            return E_FAIL;
        // The new site is counted before the old one is released. If both are the same object, the
        // other order could destroy it in between.
        if (newSite != nullptr)
            newSite->AddRef();
        if (site != nullptr)
            site->Release();
        site = newSite;
        return S_OK;
    }
    HRESULT OnFindConnectionPoint(REFIID iid, IConnectionPoint** found)
    {
        *found = nullptr;
        // The browser's event set is the only one offered; a request for any other gets the same
        // error as the failing step.
        if (failAt == FakeStep::FindConnectionPoint || iid != DIID_DWebBrowserEvents2)
            return OLE_E_NOCONNECTION;
        *found = &point;
        // The point has no count of its own, so the reference is taken on the browser, and the
        // point's Release gives it back there.
        AddRef();
        return S_OK;
    }
    HRESULT OnAdvise(IUnknown* newSink, DWORD* cookie)
    {
        *cookie = 0;
        // A second sink is refused while one is connected, so the first is neither lost nor
        // leaked.
        if (failAt == FakeStep::Advise || sink != nullptr)
            return E_FAIL;
        // The query itself adds the reference that the sink field keeps until OnUnadvise or Drop.
        // An object without IDispatch is turned away, since events are sent through Invoke.
        if (FAILED(newSink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&sink))))
            return E_NOINTERFACE;
        *cookie = 7;
        return S_OK;
    }
    HRESULT OnUnadvise(DWORD cookie)
    {
        // Only the cookie handed out by OnAdvise, 7, is accepted, and only while connected.
        // Disconnecting twice therefore fails the second time.
        if (cookie != 7 || sink == nullptr)
            return OLE_E_NOCONNECTION;
        sink->Release();
        sink = nullptr;
        return S_OK;
    }
    HRESULT OnNavigate(BSTR url)
    {
        // Counted before the throw, so that a test can tell a failed call from one never made.
        ++navigations;
        if (throwInNavigate)
            throw std::bad_alloc();
        // A null BSTR stands for an empty string in COM, and building a wstring from a null
        // pointer is not allowed.
        lastNavigation = url != nullptr ? url : L"";
        // Without a sink the address is still recorded and the call succeeds.
        if (sink == nullptr)
            return S_OK;
        // Starts as false, so a sink that leaves the flag alone lets the navigation go on.
        VARIANT_BOOL cancel = VARIANT_FALSE;
        // The sink runs inside this call, so the host must be able to take events before its own
        // Navigate call has returned.
        FireEvent(sink, DISPID_BEFORENAVIGATE2, lastNavigation.c_str(), &cancel);
        if (cancel == VARIANT_FALSE && completeInNavigate)
            FireEvent(sink, DISPID_DOCUMENTCOMPLETE, lastNavigation.c_str(), nullptr, 2);
        // The result is success even after a cancel, which shows only in the missing
        // DocumentComplete.
        return S_OK;
    }
    HRESULT OnGetDocument(IDispatch** document)
    {
        *document = nullptr;
        // S_FALSE passes a SUCCEEDED test although there is no document, so a caller has to check
        // the pointer as well.
        return S_FALSE;
    }

    // IWebBrowser2
    STDMETHODIMP GetTypeInfoCount(UINT *pctinfo) override { return E_NOTIMPL; }
    // Members that return E_NOTIMPL leave their output parameters untouched, so a caller must not
    // read them after that result.
    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo **ppTInfo) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR *rgszNames, UINT cNames, LCID lcid, DISPID *rgDispId) override { return E_NOTIMPL; }
    // Events don't come this way: they go out through the Invoke of the sink.
    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS *pDispParams, VARIANT *pVarResult, EXCEPINFO *pExcepInfo, UINT *puArgErr) override { return E_NOTIMPL; }
    STDMETHODIMP GoBack() override { return E_NOTIMPL; }
    STDMETHODIMP GoForward() override { return E_NOTIMPL; }
    STDMETHODIMP GoHome() override { return E_NOTIMPL; }
    STDMETHODIMP GoSearch() override { return E_NOTIMPL; }
    // Only the URL is used; flags, frame, post data and headers are ignored.
    STDMETHODIMP Navigate(BSTR URL, VARIANT *Flags, VARIANT *TargetFrameName, VARIANT *PostData, VARIANT *Headers) override { return OnNavigate(URL); }
    STDMETHODIMP Refresh() override { return E_NOTIMPL; }
    STDMETHODIMP Refresh2(VARIANT *Level) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return E_NOTIMPL; }
    STDMETHODIMP get_Application(IDispatch **ppDisp) override { return E_NOTIMPL; }
    STDMETHODIMP get_Parent(IDispatch **ppDisp) override { return E_NOTIMPL; }
    STDMETHODIMP get_Container(IDispatch **ppDisp) override { return E_NOTIMPL; }
    STDMETHODIMP get_Document(IDispatch **ppDisp) override { return OnGetDocument(ppDisp); }
    STDMETHODIMP get_TopLevelContainer(VARIANT_BOOL *pBool) override { return E_NOTIMPL; }
    STDMETHODIMP get_Type(BSTR *Type) override { return E_NOTIMPL; }
    STDMETHODIMP get_Left(LONG *pl) override { return E_NOTIMPL; }
    STDMETHODIMP put_Left(LONG Left) override { return E_NOTIMPL; }
    STDMETHODIMP get_Top(LONG *pl) override { return E_NOTIMPL; }
    STDMETHODIMP put_Top(LONG Top) override { return E_NOTIMPL; }
    STDMETHODIMP get_Width(LONG *pl) override { return E_NOTIMPL; }
    // Width and height are accepted without being stored, so a resize succeeds but can't be read
    // back.
    STDMETHODIMP put_Width(LONG Width) override { return S_OK; }
    STDMETHODIMP get_Height(LONG *pl) override { return E_NOTIMPL; }
    STDMETHODIMP put_Height(LONG Height) override { return S_OK; }
    STDMETHODIMP get_LocationName(BSTR *LocationName) override { return E_NOTIMPL; }
    STDMETHODIMP get_LocationURL(BSTR *LocationURL) override { return E_NOTIMPL; }
    STDMETHODIMP get_Busy(VARIANT_BOOL *pBool) override { return E_NOTIMPL; }
    STDMETHODIMP Quit() override { return E_NOTIMPL; }
    STDMETHODIMP ClientToWindow(int *pcx, int *pcy) override { return E_NOTIMPL; }
    STDMETHODIMP PutProperty(BSTR Property, VARIANT vtValue) override { return E_NOTIMPL; }
    STDMETHODIMP GetProperty(BSTR Property, VARIANT *pvtValue) override { return E_NOTIMPL; }
    STDMETHODIMP get_Name(BSTR *Name) override { return E_NOTIMPL; }
    STDMETHODIMP get_HWND(SHANDLE_PTR *pHWND) override { return E_NOTIMPL; }
    STDMETHODIMP get_FullName(BSTR *FullName) override { return E_NOTIMPL; }
    STDMETHODIMP get_Path(BSTR *Path) override { return E_NOTIMPL; }
    STDMETHODIMP get_Visible(VARIANT_BOOL *pBool) override { return E_NOTIMPL; }
    STDMETHODIMP put_Visible(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_StatusBar(VARIANT_BOOL *pBool) override { return E_NOTIMPL; }
    STDMETHODIMP put_StatusBar(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_StatusText(BSTR *StatusText) override { return E_NOTIMPL; }
    STDMETHODIMP put_StatusText(BSTR StatusText) override { return E_NOTIMPL; }
    STDMETHODIMP get_ToolBar(int *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_ToolBar(int Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_MenuBar(VARIANT_BOOL *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_MenuBar(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_FullScreen(VARIANT_BOOL *pbFullScreen) override { return E_NOTIMPL; }
    STDMETHODIMP put_FullScreen(VARIANT_BOOL bFullScreen) override { return E_NOTIMPL; }
    // Not connected to OnNavigate: a call here neither counts nor fires events.
    STDMETHODIMP Navigate2(VARIANT *URL, VARIANT *Flags, VARIANT *TargetFrameName, VARIANT *PostData, VARIANT *Headers) override { return E_NOTIMPL; }
    STDMETHODIMP QueryStatusWB(OLECMDID cmdID, OLECMDF *pcmdf) override { return E_NOTIMPL; }
    STDMETHODIMP ExecWB(OLECMDID cmdID, OLECMDEXECOPT cmdexecopt, VARIANT *pvaIn, VARIANT *pvaOut) override { return E_NOTIMPL; }
    STDMETHODIMP ShowBrowserBar(VARIANT *pvaClsid, VARIANT *pvarShow, VARIANT *pvarSize) override { return E_NOTIMPL; }
    STDMETHODIMP get_ReadyState(READYSTATE *plReadyState) override { return E_NOTIMPL; }
    STDMETHODIMP get_Offline(VARIANT_BOOL *pbOffline) override { return E_NOTIMPL; }
    STDMETHODIMP put_Offline(VARIANT_BOOL bOffline) override { return E_NOTIMPL; }
    STDMETHODIMP get_Silent(VARIANT_BOOL *pbSilent) override { return E_NOTIMPL; }
    STDMETHODIMP put_Silent(VARIANT_BOOL bSilent) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegisterAsBrowser(VARIANT_BOOL *pbRegister) override { return E_NOTIMPL; }
    STDMETHODIMP put_RegisterAsBrowser(VARIANT_BOOL bRegister) override { return E_NOTIMPL; }
    STDMETHODIMP get_RegisterAsDropTarget(VARIANT_BOOL *pbRegister) override { return E_NOTIMPL; }
    STDMETHODIMP put_RegisterAsDropTarget(VARIANT_BOOL bRegister) override { return E_NOTIMPL; }
    STDMETHODIMP get_TheaterMode(VARIANT_BOOL *pbRegister) override { return E_NOTIMPL; }
    STDMETHODIMP put_TheaterMode(VARIANT_BOOL bRegister) override { return E_NOTIMPL; }
    STDMETHODIMP get_AddressBar(VARIANT_BOOL *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_AddressBar(VARIANT_BOOL Value) override { return E_NOTIMPL; }
    STDMETHODIMP get_Resizable(VARIANT_BOOL *Value) override { return E_NOTIMPL; }
    STDMETHODIMP put_Resizable(VARIANT_BOOL Value) override { return E_NOTIMPL; }

    // A separate object for IOleObject. Its QueryInterface goes to the owner, so asking any part
    // for IUnknown gives the same pointer, as COM requires of one object.
    struct Ole final : IOleObject {
        FakeBrowser* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return owner->QueryInterface(iid, object); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }
    STDMETHODIMP SetClientSite(IOleClientSite *pClientSite) override { return owner->OnSetClientSite(pClientSite); }
    STDMETHODIMP GetClientSite(IOleClientSite **ppClientSite) override { return E_NOTIMPL; }
    STDMETHODIMP SetHostNames(LPCOLESTR szContainerApp, LPCOLESTR szContainerObj) override { return owner->Fails(FakeStep::SetHostNames); }
    // Only records the call. The site and the sink stay held, so a test can tell closing from
    // detaching.
    STDMETHODIMP Close(DWORD dwSaveOption) override { owner->closed = true; return S_OK; }
    STDMETHODIMP SetMoniker(DWORD dwWhichMoniker, IMoniker *pmk) override { return E_NOTIMPL; }
    STDMETHODIMP GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker **ppmk) override { return E_NOTIMPL; }
    STDMETHODIMP InitFromData(IDataObject *pDataObject, WINBOOL fCreation, DWORD dwReserved) override { return E_NOTIMPL; }
    STDMETHODIMP GetClipboardData(DWORD dwReserved, IDataObject **ppDataObject) override { return E_NOTIMPL; }
    // Activation makes no window and calls nothing on the site; it only gives the chosen result.
    STDMETHODIMP DoVerb(LONG iVerb, LPMSG lpmsg, IOleClientSite *pActiveSite, LONG lindex, HWND hwndParent, LPCRECT lprcPosRect) override { return owner->Fails(FakeStep::DoVerb); }
    STDMETHODIMP EnumVerbs(IEnumOLEVERB **ppEnumOleVerb) override { return E_NOTIMPL; }
    STDMETHODIMP Update() override { return E_NOTIMPL; }
    STDMETHODIMP IsUpToDate() override { return E_NOTIMPL; }
    STDMETHODIMP GetUserClassID(CLSID *pClsid) override { return E_NOTIMPL; }
    STDMETHODIMP GetUserType(DWORD dwFormOfType, LPOLESTR *pszUserType) override { return E_NOTIMPL; }
    STDMETHODIMP SetExtent(DWORD dwDrawAspect, SIZEL *psizel) override { return E_NOTIMPL; }
    STDMETHODIMP GetExtent(DWORD dwDrawAspect, SIZEL *psizel) override { return E_NOTIMPL; }
    // This is the advise of IOleObject for changes to the object. Browser events are connected
    // through the one in Point.
    STDMETHODIMP Advise(IAdviseSink *pAdvSink, DWORD *pdwConnection) override { return E_NOTIMPL; }
    STDMETHODIMP Unadvise(DWORD dwConnection) override { return E_NOTIMPL; }
    STDMETHODIMP EnumAdvise(IEnumSTATDATA **ppenumAdvise) override { return E_NOTIMPL; }
    STDMETHODIMP GetMiscStatus(DWORD dwAspect, DWORD *pdwStatus) override { return E_NOTIMPL; }
    STDMETHODIMP SetColorScheme(LOGPALETTE *pLogpal) override { return E_NOTIMPL; }
    } ole;
    struct InPlace final : IOleInPlaceObject {
        FakeBrowser* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return owner->QueryInterface(iid, object); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }
    // There is no window behind the object, so no handle can be had from here.
    STDMETHODIMP GetWindow(HWND *phwnd) override { return E_NOTIMPL; }
    STDMETHODIMP ContextSensitiveHelp(WINBOOL fEnterMode) override { return E_NOTIMPL; }
    STDMETHODIMP InPlaceDeactivate() override { return E_NOTIMPL; }
    STDMETHODIMP UIDeactivate() override { return E_NOTIMPL; }
    // Accepts a new position without keeping it, as the width and height setters do.
    STDMETHODIMP SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override { return S_OK; }
    STDMETHODIMP ReactivateAndUndo() override { return E_NOTIMPL; }
    } inPlace;
    struct Container final : IConnectionPointContainer {
        FakeBrowser* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override { return owner->QueryInterface(iid, object); }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints **ppEnum) override { return E_NOTIMPL; }
    // The failure and the check of the event set are in the owner, which hands out its point
    // member.
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint **ppCP) override { return owner->OnFindConnectionPoint(riid, ppCP); }
    } container;
    struct Point final : IConnectionPoint {
        FakeBrowser* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override
        {
            // Answered here because the browser's own QueryInterface doesn't know
            // IConnectionPoint. Other interfaces go on to the owner.
            if (iid == IID_IConnectionPoint) {
                *object = static_cast<IConnectionPoint*>(this);
                // Raises the browser's count, as handing out any other part does.
                AddRef();
                return S_OK;
            }
            return owner->QueryInterface(iid, object);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return owner->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return owner->Release(); }
    STDMETHODIMP GetConnectionInterface(IID *pIID) override { return E_NOTIMPL; }
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer **ppCPC) override { return E_NOTIMPL; }
    // The cookie returned here must be given to Unadvise, which releases the sink.
    STDMETHODIMP Advise(IUnknown *pUnkSink, DWORD *pdwCookie) override { return owner->OnAdvise(pUnkSink, pdwCookie); }
    STDMETHODIMP Unadvise(DWORD dwCookie) override { return owner->OnUnadvise(dwCookie); }
    STDMETHODIMP EnumConnections(IEnumConnections **ppEnum) override { return E_NOTIMPL; }
    } point;
};
