#pragma once
#include <optional>
#include <string>

// The destinations chooser of the choose dialog (stand-in until the choose dialog lands): a test
// sets the repository text the next choice takes (its list becomes that one entry); without one
// the choice is cancelled and nothing changes.

// The text the next choices take (none: cancelled).
void ScriptDestinationsChoice(std::optional<std::string> repositoryText);
// How many choices were opened since the last script.
int DestinationsChoicesOpened();
