/*
 * Parses the digest lists and announced counts found in replies, and walks the inventory's links
 * to size a list and to tell whether a chunk is still in use. Parsing accepts only well-formed
 * text, and the walks change nothing.
 */
#include "SSL/HashList.h"

#include "Class/XInventory.h"
#include "Class/XLog.h"
#include "SSL/ReplyRules.h"
#include "Base/TextConvert.h"

int64_t HashListLimit(size_t distinct)
{
    // Each digest takes 32 digits and a separator, so two need 66 characters plus the prompt
    // without its terminating null.
    return static_cast<int64_t>(distinct) * 33 + static_cast<int64_t>(sizeof(kCommandPrompt) - 1);
}

bool IsDigestText(const std::string& text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    return true;
}

std::vector<std::string> ParseHashList(const std::string& text, int* dropped)
{
    std::vector<std::string> digests;
    std::vector<std::string> entries;
    TokenizeNarrow(text, entries, "|");
    int refused = 0;
    for (const std::string& entry : entries) {
        if (entry.empty())
            continue;
        // Skipped without counting as dropped.
        if (entry.rfind("QUOR>", 0) == 0)
            continue;
        if (!IsDigestText(entry)) {
            ++refused;
            XLOG(LogLevelError, L"ParseHashList", L"Not a digest, skipped: %s\n", ToWide(entry.substr(0, 64)).c_str());
            continue;
        }
        // One case, so equal digests compare equal as text.
        digests.push_back(ToUpper(entry));
    }
    if (dropped != nullptr)
        *dropped = refused;
    return digests;
}

bool ParseAnnouncedCount(const std::string& reply, int32_t& count)
{
    // Ten is the 8 leading characters plus CR LF, so the subtraction below can't wrap; a
    // 13-character reply leaves 3 for the count.
    if (reply.size() < 10 || reply.compare(reply.size() - 2, 2, "\r\n") != 0)
        return false;
    return ParseCount(reply.substr(8, reply.size() - 10), count);
}

// Being listed under the record isn't enough: a file's own chunk list must point at this very
// record. Takes no lock itself.
bool HashStillHeld(const XHash* hash)
{
    for (const XLink* link = hash->files.first; link != nullptr; link = link->next) {
        const auto* file = static_cast<const XFile*>(link->item);
        if (file == nullptr)
            continue;
        for (const XLink* chunk = file->chunks.first; chunk != nullptr; chunk = chunk->next)
            if (chunk->item == hash)
                return true;
    }
    return false;
}

size_t DistinctChunks(const XInventory& inventory)
{
    // Records no file uses any more count too.
    size_t count = 0;
    for (const XLinkList& chain : inventory.hashIndex)
        for (const XLink* link = chain.first; link != nullptr; link = link->next)
            ++count;
    return count;
}
