#pragma once
// The folder of the running test's pictures: <build>/ui-screenshots/<test name>, a '/' of a
// parameterised name written as '-'. Each test has its own, as the tests run in parallel; both
// folders are made when missing.

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

inline std::string TestScreenshotFolder()
{
    const std::string root = std::string(PELORIN_BINARY_DIR) + "/ui-screenshots";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        if (c == '/') c = '-';
    }
    const std::string folder = root + "/" + name;
    ::mkdir(root.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    return folder;
}
