/*
 * Reads a whole file into a string through CTrustedFile, or gives the reason why not.
 */
#include "host/CHostTextFile.h"

#include "platform/CTrustedFile.h"

bool CHostTextFile::Read(const std::string& path, std::string& text, std::string& problem)
{
    text.clear();
    problem.clear();
    platform::CTrustedFile file;
    const platform::CTrustedFile::EResult result = file.Read(path, {kMaxSize, false});
    if (result == platform::CTrustedFile::EResult::Read) {
        text = file.TakeText();
        return true;
    }
    // Only a refusal gets the "not usable: " prefix; other failures pass their reason on
    // unchanged.
    problem = result == platform::CTrustedFile::EResult::Refused ? "not usable: " + file.Reason() : file.Reason();
    return false;
}
