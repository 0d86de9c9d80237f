#pragma once
#include <string>

class XUser;

// Storing an accepted secret phrase in the user record: the phrase in 8-bit text with its MD5 and
// SHA-256 digests and their texts, then "User.cfg". User-interface thread only.

// Stores `phrase` (already accepted by the rules) in `user` and saves the record; true when saved.
// When the save fails the record keeps its old phrase and digests.
bool StoreSecretPhrase(XUser& user, const std::wstring& phrase);
