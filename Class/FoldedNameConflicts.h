#pragma once
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Class/XCatalogue.h"

// Names of one folder of the backup that the file system takes for one name ("report" and
// "REPORT"): only the first of them may be restored, the later ones would land on it. The first
// directory of such a name wins over every later directory and every file (the directory step
// makes directories before any file is written), the first file over later files, each in the
// folder's order. A node whose own name or whose directory's name above it is such a later one is
// a conflict: a restore lists it as not restored and never writes it.
//
// Owned by the job state, which empties it when a restore starts and before its nodes go. Each
// folder is learned once, when a node of it is first asked about; any thread may ask (the
// download threads do at once), a lock guards what is learned.
class FoldedNameConflicts {
public:
    // Whether `file`, or a directory above it below `stop` (not included; a volume's root directory
    // stops the walk in any case), is a later name of its folder.
    bool InChain(const XFile* file, const void* stop) const;
    bool InChain(const XDir* dir, const void* stop) const;
    // Forgets what was learned.
    void Clear();

private:
    bool IsLaterName(const XDir* parent, const void* node) const;

    mutable std::mutex lock_;
    // The later names of each folder learned so far (by node); an empty set for a folder without.
    mutable std::unordered_map<const XDir*, std::unordered_set<const void*>> laterNames_;
};
