#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How the repository's text is recognised: the login answers, where a reply ends, and the counts
// and tokens that replies carry. Pure text work on 8-bit text; any thread may call it.

// The server's prompts.
constexpr char kLoginPrompt[] = "QUOR LOGIN>\r\n";
constexpr char kCommandPrompt[] = "QUOR>\r\n";

// What one answer of the login phase means. The server writes each answer whole, ending in a line
// break; an answer is judged as a whole, so a failure text with the prompt behind it is the
// failure's message, not a new prompt.
struct LoginAnswer {
    bool authorized = false; // "Authorized" or the command prompt opens it
    bool ready = false;      // the command prompt came: the session takes commands
    bool prompt = false;     // the login prompt opens it: the login line is asked for (again)
    bool message = false;    // any other text: what the user is shown
};
LoginAnswer ClassifyLoginAnswer(const std::string& answer);

// The length of the first whole reply at the start of `pending` (text received since the last
// reply was complete), or 0 while it is not complete. A reply ends with the line that carries its
// marker: "SendUp ", the command prompt, "Validate Inventory Fail!" or "Valid Inventory!", or a
// first line that opens with "Receive" or "Exists!". Markers are found in whole lines, so one split over two
// reads is still found; text after the marker's line belongs to the next reply. `judged` (when
// given) is where the first line not yet judged starts: whole lines before it were judged by an
// earlier call and are not read again; it is moved on past the lines judged now.
size_t CompleteReplyLength(const std::string& pending, size_t* judged = nullptr);

// A byte count as the repository writes it: plain decimal digits (nothing else, no sign), at most
// the 32-bit counters' limit. False for anything else.
bool ParseCount(const std::string& text, int32_t& count);

// The pieces of `text` between blanks and line breaks (empty pieces dropped).
std::vector<std::string> SplitTokens(const std::string& text);
// The lines of `text`, split at CR and LF characters, empty lines dropped.
std::vector<std::string> SplitLines(const std::string& text);
