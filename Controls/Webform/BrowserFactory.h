#pragma once
#include <unknwn.h>

// Where the web form host gets its browser object: the system's WebBrowser control, made in
// process; tests put a maker of their own in its place. Called on the host's thread.
using BrowserMaker = HRESULT (*)(IUnknown** browser);

// A new browser object (its IUnknown, referenced for the caller), or a failure and null.
HRESULT MakeBrowserObject(IUnknown** browser);
// From now on browsers come from `maker` (null: from the system again).
void InstallBrowserMaker(BrowserMaker maker);
