#include "Controls/Webform/TWebf.h"

#include "Class/XLog.h"
#include "Controls/WindowGuard.h"
#include "Controls/Webform/ComRef.h"

#include <exdispid.h>
#include <mshtmdid.h>

#include <new>

// The browser calls these through its own frames, which an exception can't cross: each method that
// does more than answer a constant catches everything and answers with a failure.

namespace {

// Download images, videos and background sounds; show no dialogs.
constexpr LONG kDownloadControl = 0x40000070;

template <typename Body>
HRESULT ComGuarded(const WindowProcSite& site, Body&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        LogCaughtException(site);
        return E_OUTOFMEMORY;
    } catch (...) {
        LogCaughtException(site);
        return E_FAIL;
    }
}

// The URL of a BeforeNavigate2 argument: a string, or a reference to one or to a variant holding one.
const wchar_t* UrlOf(const VARIANT& argument)
{
    const VARIANT* value = &argument;
    if (value->vt == (VT_VARIANT | VT_BYREF)) {
        value = value->pvarVal;
        if (value == nullptr)
            return nullptr;
    }
    if (value->vt == VT_BSTR)
        return value->bstrVal != nullptr ? value->bstrVal : L"";
    if (value->vt == (VT_BSTR | VT_BYREF) && value->pbstrVal != nullptr)
        return *value->pbstrVal != nullptr ? *value->pbstrVal : L"";
    return nullptr;
}

// BeforeNavigate2's seven arguments come last first: the URL at 5, the cancel flag at 0.
HRESULT BeforeNavigate(TWebf& web, const DISPPARAMS* parameters)
{
    if (parameters == nullptr || parameters->cArgs != 7 || parameters->rgvarg == nullptr) {
        XLOG(LogLevelError, L"TWebf::Invoke", L"BeforeNavigate2 came with %u arguments, not 7.\n",
             parameters != nullptr ? parameters->cArgs : 0u);
        return DISP_E_BADPARAMCOUNT;
    }
    const wchar_t* url = UrlOf(parameters->rgvarg[5]);
    const VARIANT& cancel = parameters->rgvarg[0];
    if (url == nullptr || cancel.vt != (VT_BOOL | VT_BYREF) || cancel.pboolVal == nullptr) {
        XLOG(LogLevelError, L"TWebf::Invoke", L"BeforeNavigate2 came with arguments of types %u and %u.\n",
             static_cast<unsigned>(parameters->rgvarg[5].vt), static_cast<unsigned>(cancel.vt));
        return DISP_E_TYPEMISMATCH;
    }
    web.ParseQuery(url, cancel.pboolVal);
    return S_OK;
}

} // namespace

// TOleClientSite

STDMETHODIMP TWebf::TOleClientSite::QueryInterface(REFIID iid, void** object)
{
    return owner->QueryInterface(iid, object);
}
STDMETHODIMP_(ULONG) TWebf::TOleClientSite::AddRef()
{
    return owner->AddRef();
}
STDMETHODIMP_(ULONG) TWebf::TOleClientSite::Release()
{
    return owner->Release();
}
STDMETHODIMP TWebf::TOleClientSite::SaveObject()
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleClientSite::GetMoniker(DWORD, DWORD, IMoniker** moniker)
{
    if (moniker != nullptr)
        *moniker = nullptr;
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleClientSite::GetContainer(IOleContainer** container)
{
    if (container != nullptr)
        *container = nullptr;
    return E_NOINTERFACE;
}
STDMETHODIMP TWebf::TOleClientSite::ShowObject()
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleClientSite::OnShowWindow(BOOL)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleClientSite::RequestNewObjectLayout()
{
    return E_NOTIMPL;
}

// TOleInPlaceSite

STDMETHODIMP TWebf::TOleInPlaceSite::QueryInterface(REFIID iid, void** object)
{
    return owner->QueryInterface(iid, object);
}
STDMETHODIMP_(ULONG) TWebf::TOleInPlaceSite::AddRef()
{
    return owner->AddRef();
}
STDMETHODIMP_(ULONG) TWebf::TOleInPlaceSite::Release()
{
    return owner->Release();
}
STDMETHODIMP TWebf::TOleInPlaceSite::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = owner->HostWindow();
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceSite::ContextSensitiveHelp(BOOL)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceSite::CanInPlaceActivate()
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceSite::OnInPlaceActivate()
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceSite::OnUIActivate()
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceSite::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                                      LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo)
{
    return ComGuarded(ORVEL_PROC_SITE(L"TWebf::GetWindowContext"), [&]() -> HRESULT {
        if (frame == nullptr || document == nullptr || position == nullptr || clip == nullptr || frameInfo == nullptr)
            return E_POINTER;
        *frame = &owner->inPlaceFrame_;
        owner->AddRef();
        *document = nullptr;
        frameInfo->fMDIApp = FALSE;
        frameInfo->hwndFrame = owner->HostWindow();
        frameInfo->haccel = nullptr;
        frameInfo->cAccelEntries = 0;
        GetClientRect(owner->HostWindow(), position);
        *clip = *position;
        return S_OK;
    });
}
STDMETHODIMP TWebf::TOleInPlaceSite::Scroll(SIZE)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceSite::OnUIDeactivate(BOOL)
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceSite::OnInPlaceDeactivate()
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceSite::DiscardUndoState()
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceSite::DeactivateAndUndo()
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceSite::OnPosRectChange(LPCRECT position)
{
    return ComGuarded(ORVEL_PROC_SITE(L"TWebf::OnPosRectChange"), [&]() -> HRESULT {
        if (position == nullptr)
            return E_POINTER;
        owner->PlaceBrowser(*position);
        return S_OK;
    });
}

// TOleInPlaceFrame

STDMETHODIMP TWebf::TOleInPlaceFrame::QueryInterface(REFIID iid, void** object)
{
    return owner->QueryInterface(iid, object);
}
STDMETHODIMP_(ULONG) TWebf::TOleInPlaceFrame::AddRef()
{
    return owner->AddRef();
}
STDMETHODIMP_(ULONG) TWebf::TOleInPlaceFrame::Release()
{
    return owner->Release();
}
STDMETHODIMP TWebf::TOleInPlaceFrame::GetWindow(HWND* window)
{
    if (window == nullptr)
        return E_POINTER;
    *window = owner->HostWindow();
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::ContextSensitiveHelp(BOOL)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::GetBorder(LPRECT)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::RequestBorderSpace(LPCBORDERWIDTHS)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::SetBorderSpace(LPCBORDERWIDTHS)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR)
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::SetMenu(HMENU, HOLEMENU, HWND)
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::RemoveMenus(HMENU)
{
    return E_NOTIMPL;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::SetStatusText(LPCOLESTR)
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::EnableModeless(BOOL)
{
    return S_OK;
}
STDMETHODIMP TWebf::TOleInPlaceFrame::TranslateAccelerator(LPMSG, WORD)
{
    return E_NOTIMPL;
}

// TDispatch

STDMETHODIMP TWebf::TDispatch::QueryInterface(REFIID iid, void** object)
{
    return owner->QueryInterface(iid, object);
}
STDMETHODIMP_(ULONG) TWebf::TDispatch::AddRef()
{
    return owner->AddRef();
}
STDMETHODIMP_(ULONG) TWebf::TDispatch::Release()
{
    return owner->Release();
}
STDMETHODIMP TWebf::TDispatch::GetTypeInfoCount(UINT* count)
{
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}
STDMETHODIMP TWebf::TDispatch::GetTypeInfo(UINT, LCID, ITypeInfo** info)
{
    if (info != nullptr)
        *info = nullptr;
    return E_FAIL;
}
STDMETHODIMP TWebf::TDispatch::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_FAIL;
}
STDMETHODIMP TWebf::TDispatch::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT* result,
                                      EXCEPINFO*, UINT*)
{
    return ComGuarded(ORVEL_PROC_SITE(L"TWebf::Invoke"), [&]() -> HRESULT {
        switch (id) {
        case DISPID_AMBIENT_DLCONTROL:
            if (result == nullptr)
                return E_POINTER;
            VariantInit(result);
            result->vt = VT_I4;
            result->lVal = kDownloadControl;
            return S_OK;
        case DISPID_BEFORENAVIGATE2:
            return BeforeNavigate(*owner, parameters);
        case DISPID_DOCUMENTCOMPLETE:
            owner->DocumentComplete();
            return S_OK;
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
    });
}

// TDocHostUIHandler

STDMETHODIMP TWebf::TDocHostUIHandler::QueryInterface(REFIID iid, void** object)
{
    return owner->QueryInterface(iid, object);
}
STDMETHODIMP_(ULONG) TWebf::TDocHostUIHandler::AddRef()
{
    return owner->AddRef();
}
STDMETHODIMP_(ULONG) TWebf::TDocHostUIHandler::Release()
{
    return owner->Release();
}
STDMETHODIMP TWebf::TDocHostUIHandler::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*)
{
    // Handled: the browser shows no context menu.
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::GetHostInfo(DOCHOSTUIINFO* info)
{
    if (info == nullptr)
        return E_POINTER;
    info->dwFlags = owner->HostFlags();
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*, IOleInPlaceFrame*,
                                              IOleInPlaceUIWindow*)
{
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::HideUI()
{
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::UpdateUI()
{
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::EnableModeless(BOOL)
{
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::OnDocWindowActivate(BOOL)
{
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::OnFrameWindowActivate(BOOL)
{
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL)
{
    return S_OK;
}
STDMETHODIMP TWebf::TDocHostUIHandler::TranslateAccelerator(LPMSG, const GUID*, DWORD)
{
    return S_FALSE;
}
STDMETHODIMP TWebf::TDocHostUIHandler::GetOptionKeyPath(LPOLESTR* key, DWORD)
{
    if (key != nullptr)
        *key = nullptr;
    return S_FALSE;
}
STDMETHODIMP TWebf::TDocHostUIHandler::GetDropTarget(IDropTarget*, IDropTarget** result)
{
    if (result != nullptr)
        *result = nullptr;
    return S_FALSE;
}
STDMETHODIMP TWebf::TDocHostUIHandler::GetExternal(IDispatch** external)
{
    if (external != nullptr)
        *external = nullptr;
    return S_FALSE;
}
STDMETHODIMP TWebf::TDocHostUIHandler::TranslateUrl(DWORD, LPWSTR, LPWSTR* result)
{
    if (result != nullptr)
        *result = nullptr;
    return S_FALSE;
}
STDMETHODIMP TWebf::TDocHostUIHandler::FilterDataObject(IDataObject*, IDataObject** result)
{
    if (result != nullptr)
        *result = nullptr;
    return S_FALSE;
}
