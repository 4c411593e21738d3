#pragma once
// A file of the test's own in a private temporary folder (under $TMPDIR when set, else /tmp),
// removed with the folder at the end. Given an environment variable, the variable names the file
// for the object's life (the previous value comes back at the end).
//
//     CTestFile file("registry", "registry.conf");
//     ASSERT_TRUE(file.Write("[K]\nA = dword:3\n", 0644));

#include <string>

class CTestFile {
public:
    // The folder is pelorin-<stem>-XXXXXX; name is the file's. Nothing is written yet. Path() and
    // Folder() are empty when the folder cannot be made (and the variable is left as it is).
    CTestFile(const std::string& stem, const std::string& name, const char* environment = nullptr);
    // Removes the file (or an empty folder in its place) and the folder.
    ~CTestFile();
    CTestFile(const CTestFile&) = delete;
    CTestFile& operator=(const CTestFile&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Folder() const { return m_folder; }
    // Writes the file anew with text and then gives it mode (whatever the umask said). A reader at
    // the same time sees the old file or the new one, never a part. False when it fails.
    bool Write(const std::string& text, unsigned mode = 0600) const;
    // Changes the file's permission bits (to test the trust check).
    bool SetMode(unsigned mode) const;

private:
    std::string m_folder;
    std::string m_path;
    const char* m_environment = nullptr;
    bool m_hadPrevious = false;
    std::string m_previous;
};
