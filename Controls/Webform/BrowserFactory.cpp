/*
 * Makes browser objects through an installed maker or, while that is null, through COM; the maker
 * is read once per call, so the pointer tested is the one called.
 */
#include "Controls/Webform/BrowserFactory.h"

#include <exdisp.h>

#include <atomic>

namespace {

std::atomic<BrowserMaker> g_Maker{nullptr};

} // namespace

HRESULT MakeBrowserObject(IUnknown** browser)
{
    *browser = nullptr;
    if (const BrowserMaker maker = g_Maker.load())
        return maker(browser);
    return CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(browser));
}

void InstallBrowserMaker(BrowserMaker maker)
{
    g_Maker = maker;
}
