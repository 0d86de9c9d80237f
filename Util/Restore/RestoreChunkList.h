#pragma once
#include "Class/XCatalogue.h"

// Whether two chunk lists (first cells of lists of XHash records) name the same chunks: the same
// 16-byte digests and sizes in the same order, ending together. A cell without a record, in
// either list at the step reached, answers true: a list that holds no record can't be compared.
// Two empty lists match; a list that continues where the other ends does not. The file download's
// verification calls it; it only reads, so any thread may.
bool SameChunkList(const XLink* first, const XLink* second);
