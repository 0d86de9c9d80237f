#pragma once
#include <windows.h>

#include <exdisp.h>
#include <mshtmhst.h>
#include <mshtml.h>
#include <ocidl.h>
#include <oleidl.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/ScopedHandle.h"

// The host of one web browser control inside a "WebformClass" window: it plays every site role the
// browser asks for (client site, in-place site and frame, ambient properties and event sink, UI
// handler), writes the pages its owner gives it into temporary files and reports intercepted
// navigations. Counted: the window holds one reference from WM_CREATE to WM_DESTROY, the browser
// holds others while the sites are attached; the object deletes itself at 0. It lives on the thread
// of its window (which initialised OLE); only the count is touched from other threads.
class TWebf final : public IUnknown {
public:
    // Sets up the sites and makes the browser (see HasBrowser). The object starts with one
    // reference, which its maker takes over (the window's) or releases.
    explicit TWebf(HWND host);
    TWebf(const TWebf&) = delete;
    TWebf& operator=(const TWebf&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // False when a creation step failed: the object then holds no browser and no site is attached.
    bool HasBrowser() const { return browser_ != nullptr; }

    // Detaches from the browser: the event sink disconnected, the browser closed and its client site
    // taken back (the browser keeps a reference to it until then).
    void Close();
    // The open page file, made in the temporary folder when none is open; null (and a log line)
    // when no file can be made there.
    HANDLE Ready();
    // Appends the text's UTF-16 code units to the open page; the bytes written (0 without a page).
    size_t Set(const wchar_t* text);
    // Navigates to `target`; with none (null or empty) to the page written since Ready, which is
    // then closed and listed for deletion.
    void Go(const wchar_t* target);
    // A navigation's start (BeforeNavigate2): the first after Go goes through; every later one is
    // cancelled, its URL and query fields kept and WFN_SUBMIT posted.
    void ParseQuery(const wchar_t* url, VARIANT_BOOL* cancel);
    // The value of the first field named `name` (case counts), valid until the next intercepted
    // navigation; null when none matches or nothing was intercepted yet.
    const wchar_t* GetField(const wchar_t* name) const;
    // The last intercepted URL, or null.
    const wchar_t* LastUrl() const;
    // The browser with a reference added, or null.
    IWebBrowser2* Browser() const;
    // The browser's document as IHTMLDocument2 (referenced), or null with a log line.
    IHTMLDocument2* GetDocument() const;
    // The document's element named `name` as IHTMLElement (referenced), or null.
    IHTMLElement* GetElement(const wchar_t* name) const;
    // Deletes the listed pages; one the browser still holds stays listed.
    void DeleteTempFiles();
    // The pages written, closed and not yet deleted.
    const std::vector<std::wstring>& TempFiles() const { return tempFiles_; }
    // The page being written (empty when none is open).
    std::wstring OpenPath() const { return file_ ? path_ : std::wstring(); }

    // How many host objects exist in the process (a host freed by its count leaves this).
    static long LiveCount();

    // Flag bits.
    static constexpr uint32_t kLetNextThrough = 1;
    static constexpr uint32_t kLoadAwaited = 2;
    static constexpr uint32_t kGoUnderWay = 4;

    // The sites: each an interface table and its owner, to which their IUnknown calls pass.
    struct TOleClientSite final : IOleClientSite {
        TWebf* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP SaveObject() override;
        STDMETHODIMP GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
        STDMETHODIMP GetContainer(IOleContainer** container) override;
        STDMETHODIMP ShowObject() override;
        STDMETHODIMP OnShowWindow(BOOL show) override;
        STDMETHODIMP RequestNewObjectLayout() override;
    };
    struct TOleInPlaceSite final : IOleInPlaceSite {
        TWebf* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetWindow(HWND* window) override;
        STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
        STDMETHODIMP CanInPlaceActivate() override;
        STDMETHODIMP OnInPlaceActivate() override;
        STDMETHODIMP OnUIActivate() override;
        STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) override;
        STDMETHODIMP Scroll(SIZE extent) override;
        STDMETHODIMP OnUIDeactivate(BOOL undoable) override;
        STDMETHODIMP OnInPlaceDeactivate() override;
        STDMETHODIMP DiscardUndoState() override;
        STDMETHODIMP DeactivateAndUndo() override;
        STDMETHODIMP OnPosRectChange(LPCRECT position) override;
    };
    struct TOleInPlaceFrame final : IOleInPlaceFrame {
        TWebf* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetWindow(HWND* window) override;
        STDMETHODIMP ContextSensitiveHelp(BOOL enter) override;
        STDMETHODIMP GetBorder(LPRECT border) override;
        STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS widths) override;
        STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS widths) override;
        STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR name) override;
        STDMETHODIMP InsertMenus(HMENU menu, LPOLEMENUGROUPWIDTHS widths) override;
        STDMETHODIMP SetMenu(HMENU menu, HOLEMENU ole, HWND active) override;
        STDMETHODIMP RemoveMenus(HMENU menu) override;
        STDMETHODIMP SetStatusText(LPCOLESTR text) override;
        STDMETHODIMP EnableModeless(BOOL enable) override;
        STDMETHODIMP TranslateAccelerator(LPMSG message, WORD id) override;
    };
    struct TDispatch final : IDispatch {
        TWebf* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP GetTypeInfoCount(UINT* count) override;
        STDMETHODIMP GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
        STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override;
        STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                            EXCEPINFO* exception, UINT* argumentError) override;
    };
    struct TDocHostUIHandler final : IDocHostUIHandler {
        TWebf* owner;
        STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
        STDMETHODIMP_(ULONG) AddRef() override;
        STDMETHODIMP_(ULONG) Release() override;
        STDMETHODIMP ShowContextMenu(DWORD id, POINT* point, IUnknown* target, IDispatch* reserved) override;
        STDMETHODIMP GetHostInfo(DOCHOSTUIINFO* info) override;
        STDMETHODIMP ShowUI(DWORD id, IOleInPlaceActiveObject* active, IOleCommandTarget* target,
                            IOleInPlaceFrame* frame, IOleInPlaceUIWindow* document) override;
        STDMETHODIMP HideUI() override;
        STDMETHODIMP UpdateUI() override;
        STDMETHODIMP EnableModeless(BOOL enable) override;
        STDMETHODIMP OnDocWindowActivate(BOOL activate) override;
        STDMETHODIMP OnFrameWindowActivate(BOOL activate) override;
        STDMETHODIMP ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frameWindow) override;
        STDMETHODIMP TranslateAccelerator(LPMSG message, const GUID* group, DWORD id) override;
        STDMETHODIMP GetOptionKeyPath(LPOLESTR* key, DWORD reserved) override;
        STDMETHODIMP GetDropTarget(IDropTarget* dropTarget, IDropTarget** result) override;
        STDMETHODIMP GetExternal(IDispatch** external) override;
        STDMETHODIMP TranslateUrl(DWORD translate, LPWSTR url, LPWSTR* result) override;
        STDMETHODIMP FilterDataObject(IDataObject* object, IDataObject** result) override;
    };

    // The DocumentComplete event: WFN_DOCCOMPLETE now, or by Go when it came during Go's call.
    void DocumentComplete();
    // GetHostInfo's flags.
    DWORD HostFlags() const;
    // The frame and client rectangle for GetWindowContext.
    HWND HostWindow() const { return host_; }
    // OnPosRectChange: the browser's in-place object placed at `position`.
    void PlaceBrowser(const RECT& position);
    // The browser's size (WM_SIZE).
    void SizeBrowser(int width, int height);

private:
    ~TWebf();
    void OpenBrowser();
    void Notify(WORD code) const;

    std::atomic<long> count_{1};
    TOleClientSite clientSite_;
    TOleInPlaceSite inPlaceSite_;
    TOleInPlaceFrame inPlaceFrame_;
    TDispatch dispatch_;
    TDocHostUIHandler uiHandler_;
    uint32_t flags_ = 0;
    HWND host_;
    IWebBrowser2* browser_ = nullptr;
    DWORD cookie_ = 0;
    bool scrollBars_ = false;
    std::optional<std::wstring> lastUrl_;
    std::wstring fields_;
    ScopedHandle file_;
    std::wstring path_;
    std::vector<std::wstring> tempFiles_;
};
