#pragma once
// The phone number of a call goes into an AT command ("ATDT" + number + CR), so it is checked
// before the modem sees it: a CR, LF or ';' in it would end the dial command and start another one
// of the sender's choosing.
//
// Allowed: the digits, A to D, '*', '#', '+', ',', '!', '@', W, P and T (letters in either case), and
// space, '-', '(', ')' and '.', which modems ignore and which are left out of the command. Refused:
// every control character, ';' and any other character ('&', '=', non-ASCII octets, ...). The empty
// number is allowed: a leased-line modem originates with the bare dial command.
//
//     if (!platform::IsSafeDialString(number)) return kLineErrInvalAddress;
//     command = prefix + platform::DialStringForCommand(number) + "\r";

#include <string>
#include <string_view>

namespace platform {

bool IsSafeDialString(std::string_view number);
// The number without the characters that modems ignore (only for numbers that IsSafeDialString took).
std::string DialStringForCommand(std::string_view number);
// The text for a log line: control characters, DEL, octets from 0x80 on and the backslash as \xHH,
// the rest as is.
std::string ShowControlCharacters(std::string_view text);

}  // namespace platform
