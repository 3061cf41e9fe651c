// Runs a shell command and returns its output lines; a failed exit status is
// a test failure.
#pragma once

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

inline std::vector<std::string> run_lines(const std::string &command)
{
    std::vector<std::string> lines;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
        std::string s = line;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        lines.push_back(s);
    }
    EXPECT_EQ(pclose(pipe), 0) << command;
    return lines;
}
