#pragma once
#include <string>

#include "Class/XInventory.h"

// Node names and the paths of restored nodes.
//
// Inventory names are input (an inventory file on disk or from the network). A name becomes one
// part of a path on the destination only when it names that one file and nothing else: it is not
// empty, not made of dots and blanks alone ("." and "..", and what Windows trims to them), does
// not end in a dot or a blank (Windows trims them: "report." would be "report"), holds none of
// \ / : < > " | ? * and no control character, and names no device (Base/FileNameRules.h: CON,
// COM1, COM with a superscript digit and the others, in any case, before its first dot). A junction
// directory's own name is the exception: from its first ":?" on it carries the junction's reparse
// text, which is no part of the path on disk; the name before it follows the rule.
//
// Every restore checks a node's chain with RestorableChain before it builds a target path (these
// builders do it themselves); a node that fails gets no path, is logged and is reported not
// restored by its caller. The functions only read the tree; any thread may call them.

// Whether one packed name may be a part of a restored path; `junction` allows a junction's
// reparse text after the name.
bool IsRestorableName(const XString* name, bool junction);

// Whether every name from the node up to (not including) its volume's root directory may be part
// of a restored path. Only a directory node itself may carry a junction's reparse text: nothing
// lies below a junction. Logs the first name that fails.
bool RestorableChain(const XFile* file);
bool RestorableChain(const XDir* dir);

// The node's path below its volume record's read path (the volume's name when it has none): where
// a restore finds the file as the backup read it, and so chunk bytes that may already be there.
// False (and `out` empty) for a name that fails the check or a path longer than kMaxPathChars: a
// path is never cut. A volume's root directory gives the top text alone.
bool NodeRestorePath(const XFile* file, std::wstring& out);
bool NodeRestorePath(const XDir* dir, std::wstring& out);

// The node's path below its volume record's destination root: where a restore writes it. Same
// rules as NodeRestorePath. A junction directory's path ends with its reparse text, as the
// junction step wants it.
bool NodeDestinationPath(const XFile* file, std::wstring& out);
bool NodeDestinationPath(const XDir* dir, std::wstring& out);
