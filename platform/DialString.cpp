/*
 * Screens a phone number for the modem's dial command and renders text for logs. IsSafeDialString
 * accepts dialable and ignorable characters; DialStringForCommand then drops the ignorable ones,
 * so "(030) 12-34" becomes "0301234". The second step checks nothing itself and must follow a
 * successful first one.
 */
#include "platform/DialString.h"

#include <cstdio>

namespace platform {

namespace {

bool IsIgnored(char c)
{
    return c == ' ' || c == '-' || c == '(' || c == ')' || c == '.';
}

bool IsDialCharacter(char c)
{
    if (c >= '0' && c <= '9') return true;
    switch (c) {
    case 'A': case 'B': case 'C': case 'D':
    case 'a': case 'b': case 'c': case 'd':
    case '*': case '#': case '+': case ',': case '!': case '@':
    case 'W': case 'w': case 'P': case 'p': case 'T': case 't':
        return true;
    default:
        return false;
    }
}

}  // namespace

bool IsSafeDialString(std::string_view number)
{
    for (char c : number) {
        if (!IsDialCharacter(c) && !IsIgnored(c)) return false;
    }
    return true;
}

std::string DialStringForCommand(std::string_view number)
{
    std::string command;
    command.reserve(number.size());
    for (char c : number) {
        if (!IsIgnored(c)) command.push_back(c);
    }
    return command;
}

std::string ShowControlCharacters(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const unsigned char octet = static_cast<unsigned char>(c);
        // The backslash is escaped too, so the output stays unambiguous: a real CR shows as \x0D,
        // while those four characters typed as text show as \x5Cx0D.
        if (octet < 0x20 || octet >= 0x7F || c == '\\') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(octet));
            shown += escaped;
        } else {
            shown.push_back(c);
        }
    }
    return shown;
}

}  // namespace platform
