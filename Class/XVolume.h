#pragma once
#include <cstdint>
#include <string>

#include "Class/XInventory.h"

void AppendVolume(XInventory& inventory, XDrive* drive);
// Fills the label and the serial text from the volume itself.
void QueryVolume(XDrive* drive);
// Fills the volume name and partition key from the drive cache, and the identity text.
void ComposeVolumeIdentity(XDrive* drive);
std::wstring FormatSerial(uint32_t serial);
// The identity text of the record's parts: name "!" label "!|" key "|" serial "|" volume name "|".
std::wstring VolumeIdentity(const std::wstring& name, const XDrive& drive);
// Fills a loaded record from its identity text.
void SplitVolumeIdentity(XDrive* drive, const XString* identity, XStringPool& pool);
