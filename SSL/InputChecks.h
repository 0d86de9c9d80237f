#pragma once
#include <string>

// Checks on text that crosses the program's borders before it is used: what the user typed before
// it goes into a protocol line, and names the repository sends before they become file names of
// this (elevated) process. Pure text work; any thread may call them.

// A user name or password that can go into a command line: no CR, LF or zero byte, which would
// end the line early or start another command.
bool IsSendableText(const std::string& text);

// A name the repository gave that may become one file name in a folder of ours: not empty, no
// "\", "/" or ":" (another folder, another drive, a stream), no "..", no control characters.
bool IsSafeServerName(const std::string& name);

// A user name that can be a folder and file name of a local repository ("USER\NAME\NAME.usr"):
// a safe name without the characters Windows refuses in names, not ending in a dot or a blank,
// and not a device name (CON, NUL, COM1...).
bool IsLocalUserName(const std::string& name);

// A name from the repository's listing of the user's inventories: a safe name that begins with the
// user's name and "-".
bool IsUserInventoryName(const std::string& name, const std::string& user);
