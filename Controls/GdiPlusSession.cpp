/*
 * Starts GDI+ once and finds the font families that the painters share. A family is looked up on
 * the first call of its accessor, which starts GDI+ if need be, and the pointer then stays valid
 * and the same for later calls. Failures are kept as well: neither a failed start nor a null
 * family is tried again.
 */
#include "Controls/GdiPlusSession.h"

#include "Class/XLog.h"

#include <initializer_list>

namespace {

// A family that really exists under `name`, or null. Kept for the life of the process: GDI+ is
// never shut down, so there is no later point at which freeing it would be safe.
Gdiplus::FontFamily* ExistingFamily(const wchar_t* name)
{
    auto* family = new Gdiplus::FontFamily(name);
    if (family->GetLastStatus() == Gdiplus::Ok && family->IsAvailable())
        return family;
    delete family;
    return nullptr;
}

Gdiplus::FontFamily* GenericFamily()
{
    const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif();
    // The generic family belongs to GDI+, so the caller gets a clone of its own.
    return generic != nullptr && generic->IsAvailable() ? generic->Clone() : nullptr;
}

const Gdiplus::FontFamily* ResolveFamily(const wchar_t* wanted)
{
    if (!GdiPlusReady())
        return nullptr;
    for (const wchar_t* name : {wanted, L"Arial", L"Liberation Sans", L"Tahoma", L"Microsoft Sans Serif",
                                L"DejaVu Sans"}) {
        if (Gdiplus::FontFamily* family = ExistingFamily(name)) {
            // This compares pointers, not text, which is enough to tell the first entry of the
            // list from the fallbacks after it.
            if (name != wanted)
                XLOG(LogLevelConfig, L"ResolveFamily", L"Font %s missing, drawing with %s\n", wanted, name);
            return family;
        }
    }
    Gdiplus::FontFamily* generic = GenericFamily();
    if (generic == nullptr)
        XLOG(LogLevelError, L"ResolveFamily", L"No font family for %s: text is not drawn\n", wanted);
    return generic;
}

} // namespace

bool GdiPlusReady()
{
    static const bool started = [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }();
    return started;
}

const Gdiplus::FontFamily* ArialFamily()
{
    static const Gdiplus::FontFamily* family = ResolveFamily(L"Arial");
    return family;
}

const Gdiplus::FontFamily* ArialBlackFamily()
{
    static const Gdiplus::FontFamily* family = ResolveFamily(L"Arial Black");
    return family;
}
