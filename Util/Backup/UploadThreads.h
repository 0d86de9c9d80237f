#pragma once
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class OpenSSL;

// The upload threads of the data upload: each gets its own list of requested chunk names, opens
// its own connection to the current destination and sends its list's chunks. They share the job
// state (the repository client locks its look-ups and re-pointing of changed chunks; the counters
// are atomic adds).

// What hands a thread its work. The thread owns the record (and with it its list) from the moment
// it starts and frees it on every way out.
struct UploadArgs {
    // `failed` (may be null): where the thread reports its failure, for its starter to fail the job
    // once every thread ended; null: the thread fails the job itself.
    UploadArgs(std::vector<std::string> names, int destination, std::atomic<bool>* failed = nullptr);
    ~UploadArgs();
    UploadArgs(const UploadArgs&) = delete;
    UploadArgs& operator=(const UploadArgs&) = delete;

    std::vector<std::string> list;
    int destination;
    std::atomic<bool>* failed;
};

// The records alive now (a list not yet freed); for the checks that none leaks.
int LiveUploadArgs();

// The thread procedure: connects, sends its list, frees the record, drops the connection; 1. A
// throw fails the job with JOB_DATA_UPLOAD_FAILED; so does a list the connection stopped (its
// connection given up: the remaining chunks are not tried one by one).
unsigned __stdcall StartUpload(void* args);

// Starts one thread per list (list i to thread i) for the current destination and waits for each in
// start order without a time limit. A thread that can't be started, throws or stops its list fails
// the job with JOB_DATA_UPLOAD_FAILED once all have ended: the failed flag would stop the other
// threads' lists at their next chunk. A list whose thread can't start is freed at once.
void RunUploadThreads(std::vector<std::vector<std::string>> lists);

// Seams for the tests: how a thread sends its list over its connection (by default
// OpenSSL::SendChunks: 1 all handled, 0 stopped, -1 no cipher), and how a thread is started
// (by default _beginthreadex; a null handle is a thread that could not start).
using UploadSender = std::function<int(OpenSSL& connection, std::vector<std::string> list)>;
using UploadThreadStarter = std::function<HANDLE(unsigned(__stdcall* procedure)(void*), void* args)>;
void SetUploadSender(UploadSender sender);
void SetUploadThreadStarter(UploadThreadStarter starter);
