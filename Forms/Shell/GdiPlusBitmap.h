#pragma once
#include <windows.h>

#include "Controls/GdiPlus.h"

// A GDI+ bitmap the object owns (or none).
class CGdiPlusBitmap {
public:
    CGdiPlusBitmap() = default;
    virtual ~CGdiPlusBitmap();
    CGdiPlusBitmap(const CGdiPlusBitmap&) = delete;
    CGdiPlusBitmap& operator=(const CGdiPlusBitmap&) = delete;

    Gdiplus::Bitmap* Bitmap() const { return bitmap_; }
    // A GDI bitmap of the picture over its top-left pixel's colour (opaque black when that can't
    // be read); null without a picture. The caller deletes it.
    HBITMAP MakeGdiBitmap() const;

protected:
    void DeleteBitmap();
    Gdiplus::Bitmap* bitmap_ = nullptr;
};

// A picture read from the program's RCDATA resources. The bitmap reads its bytes from a movable
// memory block of the object's for its whole life. Free it before GDI+ shuts down.
class CGdiPlusBitmapResource : public CGdiPlusBitmap {
public:
    CGdiPlusBitmapResource() = default;
    ~CGdiPlusBitmapResource() override;

    // True when the bitmap was made from RCDATA `id` of `instance`; drops what was held before.
    bool Load(UINT id, HINSTANCE instance);
    // Drops the bitmap and the block.
    void Empty();

private:
    void FreeBlock();
    HGLOBAL block_ = nullptr;
};
