#pragma once
#include <cstdint>

// The pause between two attempts of an inventory validation (10,000 ms): the repository may still
// be storing the last chunks when it is first asked. Each connection object takes the value when
// it is made.
uint32_t ValidationRetryDelay();
// Shortens the pause for test programs whose jobs make their own connections.
void SetValidationRetryDelayForTests(uint32_t milliseconds);
