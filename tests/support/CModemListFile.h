#pragma once
// A modem list file of the test's own: written to a private temporary folder with mode 0600 and
// made the list in use through PELORIN_MODEMS_CONF for the object's life (the previous value comes
// back at the end).
//
//     CModemListFile modems("[modem 7]\nname = Line A\ndevice = " + pty.SlavePath() + "\n");

#include <string>

class CModemListFile {
public:
    explicit CModemListFile(const std::string& text);
    ~CModemListFile();
    CModemListFile(const CModemListFile&) = delete;
    CModemListFile& operator=(const CModemListFile&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }
    // Writes the file anew (the list is read at every use).
    void Rewrite(const std::string& text) const;
    // Changes the file's permission bits (to test the trust check).
    bool SetMode(unsigned mode) const;

private:
    std::string m_folder;
    std::string m_path;
    bool m_hadPrevious = false;
    std::string m_previous;
};
