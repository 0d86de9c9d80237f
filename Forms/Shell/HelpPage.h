#pragma once
#include <string>

// The help window's page: a help text in the labels' mark-up turned into HTML. The tags the labels
// know become headings ("<H1>" to "<H4>"), bold ("<BOLD>") and list items (the bullet, the orbs and
// "<TAB>"), matched without regard to case; "&", "<" and ">" of the text are escaped; a run the
// labels would drop (an unknown tag, or text directly followed by ">") is dropped; line feeds become
// line breaks except where a heading or list item ends anyway. The result is well-formed HTML
// whatever the order of the tags.
std::wstring MarkupToHtml(const std::wstring& markup);

// The whole page for a help text: a byte-order mark (the page is UTF-16 and a browser reads a page
// without the mark as 8-bit text), the title "Orvel Backup Help" and the text as HTML.
std::wstring HelpPageHtml(const std::wstring& helpText);
