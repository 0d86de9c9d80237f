/*
 * Keeps an inventory's volumes as a doubly linked chain of pool-allocated records, and converts a
 * record's descriptive fields to and from one identity string. FindOrAddVolume looks the name up
 * first, then refreshes the record it finds or builds and appends a new one, asking Windows for
 * label and serial either way. VolumeIdentity and SplitVolumeIdentity are two directions of one
 * text layout, so a change to one needs the matching change in the other.
 */
#include "Class/XVolume.h"

#include "Base/LogFormat.h"
#include "Class/XTreeLookup.h"

#include <windows.h>

#include <cstdio>
#include <new>

XDrive* XInventory::FindOrAddVolume(const std::wstring& name, const std::wstring& shadowPath)
{
    XDrive* drive = FindXDrive(firstVolume, name.c_str());
    if (drive != nullptr) {
        // QueryVolume writes the label only on success, so clearing it first keeps an old label
        // from outliving a failed query.
        drive->label.clear();
        drive->volumeName.clear();
        drive->partitionKey.clear();
        QueryVolume(drive);
        drive->shadowPath = PackXString(shadowPath.c_str(), *pool);
        drive->restoreName = nullptr;
        drive->restoreScanPath = nullptr;
        drive->state = 2;
        return drive;
    }
    void* memory = pool->Alloc(sizeof(XDrive), PoolDrive);
    if (memory == nullptr)
        return nullptr;
    drive = new (memory) XDrive();
    // The name must be set before QueryVolume, which builds the path it asks about from it.
    drive->name = PackXString(name.c_str(), *pool);
    drive->shadowPath = PackXString(shadowPath.c_str(), *pool);
    drive->state = 1;
    QueryVolume(drive);
    drive->root = NewDir(drive, name.c_str());
    // A root that could not be made is tolerated: the drive is still appended and returned, with a
    // null root.
    if (drive->root != nullptr) {
        drive->root->isRoot = 1;
        drive->root->attributes = 0;
    }
    AppendVolume(*this, drive);
    return drive;
}

void AppendVolume(XInventory& inventory, XDrive* drive)
{
    drive->next = nullptr;
    drive->previous = inventory.lastVolume;
    if (inventory.lastVolume != nullptr)
        inventory.lastVolume->next = drive;
    else
        inventory.firstVolume = drive;
    inventory.lastVolume = drive;
}

std::wstring FormatSerial(uint32_t serial)
{
    wchar_t text[16];
    FormatBounded(text, 16, L"%08X", serial);
    return text;
}

void QueryVolume(XDrive* drive)
{
    const std::wstring name = XWString(drive->name);
    const std::wstring root = !name.empty() && name[0] == L'\\' ? name : L"\\\\.\\" + name;
    wchar_t label[1024] = {};
    wchar_t fileSystem[1024] = {};
    DWORD serial = 0, maxComponent = 0, flags = 0;
    if (GetVolumeInformationW(root.c_str(), label, 1024, &serial, &maxComponent, &flags, fileSystem, 1024)) {
        drive->label = label;
        drive->serialText = FormatSerial(serial);
        return;
    }
    wchar_t* message = nullptr;
    // The system allocates the message, hence LocalFree; if formatting fails the pointer stays
    // null and an empty text is printed.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::printf("%ls: %ls\n", L"Could not query volume", message != nullptr ? message : L"");
    if (message != nullptr)
        LocalFree(message);
}

std::wstring VolumeIdentity(const std::wstring& name, const XDrive& drive)
{
    return name + L"!" + drive.label + L"!|" + drive.partitionKey + L"|" + drive.serialText + L"|" +
           drive.volumeName + L"|";
}

void SplitVolumeIdentity(XDrive* drive, const XString* identity, XStringPool& pool)
{
    const std::wstring text = XWString(identity);
    drive->identity = text;
    const size_t firstBang = text.find(L'!');
    const size_t lastBang = text.rfind(L'!');
    // Without "!" the whole identity stays the name.
    if (firstBang == std::wstring::npos) {
        drive->name = PackXString(text.c_str(), pool);
        return;
    }
    drive->name = PackXString(text.substr(0, firstBang).c_str(), pool);
    // Using the first and last "!" keeps a label such as A!B whole; with a single "!" the label is
    // empty.
    drive->label = lastBang > firstBang ? text.substr(firstBang + 1, lastBang - firstBang - 1) : std::wstring();
    // The pieces between consecutive "|", empty ones kept: dropping them would shift the serial
    // into the partition key.
    std::vector<std::wstring> pieces;
    // For "|K|0000ABCD|V|" the pieces are "", "K", "0000ABCD" and "V": piece 0 is the empty text
    // before the first bar, and text after the last bar is dropped.
    const std::wstring rest = text.substr(lastBang + 1);
    size_t start = 0;
    for (size_t bar = rest.find(L'|'); bar != std::wstring::npos; bar = rest.find(L'|', start)) {
        pieces.push_back(rest.substr(start, bar - start));
        start = bar + 1;
    }
    if (pieces.size() >= 3) {
        drive->partitionKey = pieces[1];
        drive->serialText = pieces[2];
    }
    if (pieces.size() >= 4)
        drive->volumeName = pieces[3];
}
