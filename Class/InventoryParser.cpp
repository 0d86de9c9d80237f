#include "Class/InventoryParser.h"

const wchar_t* const kLoadCounterNames[kLoadCounterCount] = {L"LAB", L"LUB", L"DAB", L"DUB", L"FAB",
                                                             L"FUB", L"SBA", L"SBU", L"THB"};

void InventoryParser::ResetParser()
{
    parser = InventoryParserState();
    for (int64_t& counter : loadCounters)
        counter = 0;
}

bool InventoryParser::ParseComplete() const
{
    // Between records, outside every directory: after the last volume's root has ended, or after
    // the marker of an inventory without volumes.
    return (parser.stage == InventoryParserState::Records || parser.stage == InventoryParserState::Done) &&
           parser.current == nullptr && parser.carry.empty();
}
