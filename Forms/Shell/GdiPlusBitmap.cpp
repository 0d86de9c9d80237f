/*
 * Loads a picture from a program resource into GDI+ and makes GDI copies of it on request. Load
 * drops what was held, copies the resource into a global memory block, opens a stream on the block
 * and builds the bitmap from that stream. A Load that fails leaves the object empty.
 */
#include "Forms/Shell/GdiPlusBitmap.h"

#include "Controls/GdiPlusSession.h"

#include <cstring>

CGdiPlusBitmap::~CGdiPlusBitmap()
{
    DeleteBitmap();
}

void CGdiPlusBitmap::DeleteBitmap()
{
    delete bitmap_;
    bitmap_ = nullptr;
}

HBITMAP CGdiPlusBitmap::MakeGdiBitmap() const
{
    if (bitmap_ == nullptr)
        return nullptr;
    Gdiplus::Color background(0xFF, 0, 0, 0);
    Gdiplus::Color corner;
    if (bitmap_->GetPixel(0, 0, &corner) == Gdiplus::Ok)
        background = corner;
    HBITMAP made = nullptr;
    if (bitmap_->GetHBITMAP(background, &made) != Gdiplus::Ok)
        return nullptr;
    return made;
}

CGdiPlusBitmapResource::~CGdiPlusBitmapResource()
{
    Empty();
}

// The bitmap goes first, because it may still read from the block until it is deleted.
void CGdiPlusBitmapResource::Empty()
{
    DeleteBitmap();
    FreeBlock();
}

void CGdiPlusBitmapResource::FreeBlock()
{
    if (block_ == nullptr)
        return;
    GlobalUnlock(block_);
    GlobalFree(block_);
    block_ = nullptr;
}

bool CGdiPlusBitmapResource::Load(UINT id, HINSTANCE instance)
{
    Empty();
    const HRSRC found = FindResourceW(instance, MAKEINTRESOURCEW(id), RT_RCDATA);
    if (found == nullptr)
        return false;
    const DWORD size = SizeofResource(instance, found);
    const HGLOBAL loaded = LoadResource(instance, found);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (size == 0 || bytes == nullptr)
        return false;
    block_ = GlobalAlloc(GMEM_MOVEABLE, size);
    if (block_ == nullptr)
        return false;
    void* copy = GlobalLock(block_);
    if (copy == nullptr) {
        FreeBlock();
        return false;
    }
    std::memcpy(copy, bytes, size);
    if (!GdiPlusReady()) {
        FreeBlock();
        return false;
    }
    IStream* stream = nullptr;
    // FALSE keeps the block ours, so releasing the stream does not free it. GDI+ holds its own
    // reference to the stream for as long as the bitmap needs it.
    if (CreateStreamOnHGlobal(block_, FALSE, &stream) == S_OK) {
        bitmap_ = Gdiplus::Bitmap::FromStream(stream);
        stream->Release();
    }
    if (bitmap_ != nullptr && bitmap_->GetLastStatus() == Gdiplus::Ok)
        return true;
    Empty();
    return false;
}
