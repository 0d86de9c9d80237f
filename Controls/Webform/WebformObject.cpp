/*
 * Builds the browser, ties it to this host's sites and takes it apart again. The constructor runs
 * the COM calls as a chain that stops at the first failure and undoes what was attached; on
 * success the object keeps the IWebBrowser2 pointer and the event cookie. The browser reaches the
 * sites through QueryInterface, and their references count on the host, so host and browser hold
 * each other until Close breaks the circle. After Close, or a failed creation, browser_ is null
 * and the methods that need it do nothing or return null.
 */
#include "Controls/Webform/TWebf.h"

#include "Class/XLog.h"
#include "Controls/Notifications.h"
#include "Controls/Webform/BrowserFactory.h"
#include "Controls/Webform/ComRef.h"

#include <exdisp.h>
#include <exdispid.h>

#include <utility>

namespace {

std::atomic<long> g_LiveHosts{0};

// The creation steps, in order, and how far they came; what was done is undone when a later step
// fails, so that the browser keeps no site of an object it never got.
struct BrowserBuild {
    ComRef<IUnknown> unknown;
    ComRef<IOleObject> ole;
    ComRef<IConnectionPoint> events;
    ComRef<IWebBrowser2> browser;
    bool siteSet = false;
    bool shown = false;
    DWORD cookie = 0;
    const wchar_t* step = L"";
    HRESULT result = S_OK;

    // Runs `body` as the step `name` when every step before it succeeded.
    template <typename Body>
    void Step(const wchar_t* name, Body&& body)
    {
        // Later bodies are not run after a failure, so they may use pointers that earlier steps
        // filled; step and result keep naming the call that failed.
        if (FAILED(result))
            return;
        step = name;
        result = body();
    }

    // Undoes the steps in reverse: events first, so that closing raises none into the host, then
    // the browser, then its site. It needs the references still held; the members' destructors
    // release them afterwards.
    void Undo()
    {
        if (cookie != 0 && events)
            events->Unadvise(cookie);
        if (ole && shown)
            ole->Close(OLECLOSE_NOSAVE);
        if (ole && siteSet)
            ole->SetClientSite(nullptr);
    }
};

} // namespace

// The owners are set before OpenBrowser because the browser calls the sites while it is being
// created. The count already stands at 1, so references it takes and drops meanwhile cannot delete
// the half-built object.
TWebf::TWebf(HWND host) : host_(host)
{
    clientSite_.owner = this;
    inPlaceSite_.owner = this;
    inPlaceFrame_.owner = this;
    dispatch_.owner = this;
    uiHandler_.owner = this;
    ++g_LiveHosts;
    const LONG_PTR style = GetWindowLongPtrW(host, GWL_STYLE);
    scrollBars_ = (style & (WS_VSCROLL | WS_HSCROLL)) != 0;
    OpenBrowser();
}

// Everything is collected in the local build and moved into the members only once all steps have
// succeeded; until then browser_ stays null, so size or placement calls arriving during creation
// are ignored.
void TWebf::OpenBrowser()
{
    BrowserBuild build;
    build.Step(L"CoCreateInstance", [&] { return MakeBrowserObject(build.unknown.Put()); });
    build.Step(L"QueryInterface(IOleObject)",
               [&] { return build.unknown->QueryInterface(IID_IOleObject, build.ole.PutVoid()); });
    build.Step(L"SetClientSite", [&] {
        // A refused call may still have taken the site: it is taken back on failure either way.
        build.siteSet = true;
        return build.ole->SetClientSite(&clientSite_);
    });
    build.Step(L"SetHostNames", [&] { return build.ole->SetHostNames(L"MyHost", L"MyDoc"); });
    build.Step(L"OleSetContainedObject", [&] { return OleSetContainedObject(build.unknown.Get(), TRUE); });
    build.Step(L"DoVerb", [&] {
        RECT client = {};
        GetClientRect(host_, &client);
        // Set ahead of the call, like siteSet: a DoVerb that fails may already have activated the
        // browser, and Undo then closes it.
        build.shown = true;
        return build.ole->DoVerb(OLEIVERB_SHOW, nullptr, &clientSite_, 0, host_, &client);
    });
    ComRef<IConnectionPointContainer> container;
    build.Step(L"QueryInterface(IConnectionPointContainer)", [&] {
        return build.unknown->QueryInterface(IID_IConnectionPointContainer, container.PutVoid());
    });
    build.Step(L"FindConnectionPoint",
               [&] { return container->FindConnectionPoint(DIID_DWebBrowserEvents2, build.events.Put()); });
    build.Step(L"Advise", [&] { return build.events->Advise(&dispatch_, &build.cookie); });
    build.Step(L"QueryInterface(IWebBrowser2)",
               [&] { return build.unknown->QueryInterface(IID_IWebBrowser2, build.browser.PutVoid()); });
    // Detach passes the reference on to browser_; the other references are released when build
    // goes out of scope, without Undo.
    if (SUCCEEDED(build.result) && build.browser) {
        cookie_ = build.cookie;
        browser_ = build.browser.Detach();
        return;
    }
    // Reached when the last query reported success but gave no pointer; the log then shows a
    // failure code instead of S_OK.
    if (SUCCEEDED(build.result))
        build.result = E_NOINTERFACE;
    XLOG(LogLevelError, L"TWebf::TWebf", L"The web browser could not be made: %s failed (0x%08X).\n", build.step,
         static_cast<unsigned>(build.result));
    build.Undo();
}

TWebf::~TWebf()
{
    DeleteTempFiles();
    // A page still being written when the host goes is never shown: it goes too.
    if (file_) {
        file_.Close();
        DeleteFileW(path_.c_str());
    }
    --g_LiveHosts;
}

long TWebf::LiveCount()
{
    return g_LiveHosts.load();
}

// The sites are members, not separate objects, so one AddRef on the host covers whichever pointer
// is handed out. IOleWindow is a base of both the in-place site and the frame; here the site
// answers for it, while the frame answers for IOleInPlaceUIWindow.
STDMETHODIMP TWebf::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown)
        *object = static_cast<IUnknown*>(this);
    else if (iid == IID_IOleClientSite)
        *object = static_cast<IOleClientSite*>(&clientSite_);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
        *object = static_cast<IOleInPlaceSite*>(&inPlaceSite_);
    else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
        *object = static_cast<IOleInPlaceFrame*>(&inPlaceFrame_);
    else if (iid == IID_IDispatch)
        *object = static_cast<IDispatch*>(&dispatch_);
    else if (iid == IID_IDocHostUIHandler)
        *object = static_cast<IDocHostUIHandler*>(&uiHandler_);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) TWebf::AddRef()
{
    return static_cast<ULONG>(++count_);
}

STDMETHODIMP_(ULONG) TWebf::Release()
{
    // The new count is kept in a local because the object, count_ included, is gone after the
    // delete.
    const long left = --count_;
    if (left == 0)
        delete this;
    return static_cast<ULONG>(left);
}

// A second call finds browser_ null and returns. The member is emptied first, so that calls coming
// back from the browser while it closes find none.
void TWebf::Close()
{
    ComRef<IWebBrowser2> browser(std::exchange(browser_, nullptr));
    if (!browser)
        return;
    if (cookie_ != 0) {
        ComRef<IConnectionPointContainer> container;
        ComRef<IConnectionPoint> events;
        if (SUCCEEDED(browser->QueryInterface(IID_IConnectionPointContainer, container.PutVoid())) &&
            SUCCEEDED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, events.Put())))
            events->Unadvise(cookie_);
        cookie_ = 0;
    }
    // The IOleObject must be fetched before the browser reference is dropped; it then keeps the
    // browser alive for the last two calls.
    ComRef<IOleObject> ole;
    browser->QueryInterface(IID_IOleObject, ole.PutVoid());
    browser.Reset();
    if (ole) {
        ole->Close(OLECLOSE_NOSAVE);
        // The browser keeps its client site (and so this object) until told to let it go.
        ole->SetClientSite(nullptr);
    }
}

// Sent the way a standard control notifies its parent: control id in the low word, code in the
// high word, window in lParam. It is posted, so the parent acts on it only after the current
// browser call has returned to the message loop.
void TWebf::Notify(WORD code) const
{
    const int id = GetWindowLongW(host_, GWL_ID);
    PostMessageW(GetParent(host_), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                 reinterpret_cast<LPARAM>(host_));
}

void TWebf::DocumentComplete()
{
    // Clearing this bit is how Go learns that the page finished inside its Navigate call; Go then
    // posts the notification itself, so it is not posted twice.
    flags_ &= ~kLoadAwaited;
    if ((flags_ & kGoUnderWay) == 0)
        Notify(WFN_DOCCOMPLETE);
}

DWORD TWebf::HostFlags() const
{
    // Scroll bars are allowed if the host window had either scroll style when the object was made;
    // later style changes have no effect.
    return scrollBars_ ? DOCHOSTUIFLAG_THEME : (DOCHOSTUIFLAG_THEME | DOCHOSTUIFLAG_SCROLL_NO);
}

void TWebf::PlaceBrowser(const RECT& position)
{
    if (browser_ == nullptr)
        return;
    ComRef<IOleInPlaceObject> inPlace;
    // The same rectangle serves as position and clip, so nothing of the browser is cut off within
    // it.
    if (SUCCEEDED(browser_->QueryInterface(IID_IOleInPlaceObject, inPlace.PutVoid())))
        inPlace->SetObjectRects(&position, &position);
}

void TWebf::SizeBrowser(int width, int height)
{
    if (browser_ == nullptr)
        return;
    browser_->put_Width(width);
    browser_->put_Height(height);
}

IWebBrowser2* TWebf::Browser() const
{
    if (browser_ != nullptr)
        browser_->AddRef();
    return browser_;
}

IHTMLDocument2* TWebf::GetDocument() const
{
    if (browser_ == nullptr)
        return nullptr;
    ComRef<IDispatch> document;
    const HRESULT result = browser_->get_Document(document.Put());
    ComRef<IHTMLDocument2> html;
    // Tests for S_OK rather than SUCCEEDED, so a success code such as S_FALSE counts as no
    // document too.
    if (result != S_OK || !document ||
        FAILED(document->QueryInterface(IID_IHTMLDocument2, html.PutVoid()))) {
        XLOG(LogLevelDetail, L"TWebf::GetDocument", L"The browser shows no document (0x%08X).\n",
             static_cast<unsigned>(result));
        return nullptr;
    }
    return html.Detach();
}

// Looks the name up in the document's "all" collection, which matches ids as well as names. If
// several elements match, the item found is a collection rather than an element, and the result is
// null.
IHTMLElement* TWebf::GetElement(const wchar_t* name) const
{
    if (name == nullptr)
        return nullptr;
    ComRef<IHTMLDocument2> document(GetDocument());
    if (!document)
        return nullptr;
    ComRef<IHTMLElementCollection> all;
    if (FAILED(document->get_all(all.Put())) || !all)
        return nullptr;
    VARIANT key;
    VariantInit(&key);
    key.vt = VT_BSTR;
    key.bstrVal = SysAllocString(name);
    if (key.bstrVal == nullptr)
        return nullptr;
    // Left VT_EMPTY: with a string key, the index would only choose among several matches.
    VARIANT index;
    VariantInit(&index);
    ComRef<IDispatch> item;
    const HRESULT found = all->item(key, index, item.Put());
    // Frees the BSTR on success and failure alike, since the call only borrows it.
    VariantClear(&key);
    ComRef<IHTMLElement> element;
    if (FAILED(found) || !item || FAILED(item->QueryInterface(IID_IHTMLElement, element.PutVoid())))
        return nullptr;
    return element.Detach();
}
