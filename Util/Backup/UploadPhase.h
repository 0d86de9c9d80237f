#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class XInventory;

// The two upload steps of a backup at the current destination: the inventory (which answers with
// the chunks the destination lacks) and then those chunks, on one upload thread or six.

// Saves the inventory (while a backup runs), uploads it and takes the list of requested chunks.
// False (and the job failed, JOB_INVENTORY_UPLOAD_FAILED unless a code was set before) when it
// could not; a failed save stops it before anything is sent.
bool DoUploadInventory();
// Sizes the requested chunks, deals them out to the upload threads and waits for them. Always true:
// the threads report through the job's failed flag and result code.
bool DoUploadData();

// How the requested chunks of `job` are split and what they weigh. Six lists, name k to list k mod 6,
// for more than 20 chunks with the multiple-threads option on; else one list in reverse request
// order. A name the inventory doesn't know is logged (and fails the job with
// JOB_INVENTORY_UPLOAD_FAILED with six lists) but still goes to a list.
struct UploadPlan {
    std::vector<std::vector<std::string>> lists;
    uint64_t requestedBytes = 0;
    // With debug logging: the requested bytes per file (the first file holding each chunk).
    std::map<std::wstring, uint32_t> fileTotals;
    std::wstring explanation;
};
UploadPlan PlanUpload(XInventory& job, bool multipleThreads, bool debugLogging);

// `names` dealt to `listCount` lists, largest `weights` (bytes) first, each to the list with the
// least weight so far; each list holds its names largest first.
std::vector<std::vector<std::string>> DealLargestFirst(const std::vector<std::string>& names,
                                                       const std::vector<uint64_t>& weights, size_t listCount);

// "Explanation: ... already has ... MB out of ... MB of your data or (... %)" for a backup of
// `totalBytes` lacking `requestedBytes`.
std::wstring HeldExplanation(uint64_t totalBytes, uint64_t requestedBytes);

// Appends one line per file ("<path> <bytes>\n", the path in the ANSI code page with "?" for
// what it can't hold) to `path`, in the map's (ordinal) order. False when it could not be written.
bool AppendFilesUploadLog(const std::wstring& path, const std::map<std::wstring, uint32_t>& totals);
