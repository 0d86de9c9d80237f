#pragma once
#include <cstdint>
#include <string>

// The Schedule panel's arithmetic: the scheduled time as the panel shows it, and the one-minute
// steps of its two buttons. Pure.

// "12:00 AM" for 0:00, "12:00 PM" for 12:00, "1:05 PM" for 13:05.
std::wstring ScheduleTimeText(uint16_t hour, uint16_t minute);
// One minute later, over midnight to 0:00.
void StepScheduleLater(uint16_t& hour, uint16_t& minute);
// One minute earlier, over midnight to 23:59.
void StepScheduleEarlier(uint16_t& hour, uint16_t& minute);
