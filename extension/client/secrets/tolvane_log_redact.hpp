#pragma once

#include "duckdb/common/constants.hpp"
#include "duckdb/common/string.hpp"

namespace duckdb {

class SecureBuffer;

//! How many of the most recent tokens `RedactSensitive` removes by value.
constexpr idx_t TOLVANE_HELD_SECRETS = 32;
//! Shorter tokens are not removed by value: they would cut ordinary words out of every message.
constexpr idx_t TOLVANE_SHORTEST_HELD_SECRET = 8;
//! How much of a value given by the user a message repeats.
constexpr idx_t TOLVANE_MESSAGE_ECHO_BYTES = 200;

//! The text with every held token, the secret parts of presigned URLs and bearer-token headers, and the user
//! information of URLs replaced by REDACTED.
string RedactSensitive(const string &text);
//! How many bytes the calling thread's redactions have looked at or copied so far: a measure of their work that the
//! machine does not change.
idx_t TolvaneRedactionBytesLooked();
//! One line "[tolvane] WARNING: <redacted text>" on standard error.
void EmitTolvaneWarning(const string &text);
//! Whether `text` holds a byte below 0x20 or DEL: CR and LF would start a new header line, and a NUL would cut the
//! value short where libcurl reads it as a C string.
bool TolvaneHasControlCharacter(const string &text);
//! Refuses a text with a control character; `what` names it ("CREATE SECRET (TYPE tolvane): TOKEN"). The message
//! never shows the text.
void TolvaneRequireNoControlCharacter(const string &text, const string &what);

//! Refuses a URL that is not https (http passes too when allow_http is set), or that holds a control character;
//! `what` names the URL in the message.
void RequireHttpsUrl(const string &url, const char *what, bool allow_http);
//! Makes `RedactSensitive` remove this token wherever it appears in a later text, whatever surrounds it: a service
//! may echo it in any form.
void TolvaneHoldSecret(const SecureBuffer &value);
//! The text for a message that must be UTF-8 whatever an answer held: each byte that is not part of UTF-8 text
//! becomes "?".
string TolvaneShownAsUtf8(const string &text);
//! The text, or its first `limit` bytes (cut at a character boundary) and how many more there were, for a message
//! that repeats what the user or a service gave; `unread_bytes` more (at least, with `more_unread`) were never read.
string TolvaneShortenForMessage(const string &text, idx_t limit = TOLVANE_MESSAGE_ECHO_BYTES, uint64_t unread_bytes = 0,
                                bool more_unread = false);

} // namespace duckdb
