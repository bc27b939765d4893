#pragma once
// A small check harness for the plain C++ contract tests, which build for
// Linux and for Windows alike: no framework, one line per failed check, and
// the exit code (also written to $LUMO_TEST_RESULT when set, for runs whose
// exit code the runner cannot see).
#include <cstdio>
#include <cstdlib>
#include <string>

namespace contract {

inline int& failureCount()
{
    static int count = 0;
    return count;
}

inline bool check(bool ok, const char* what, const std::string& detail, const char* file, int line)
{
    if (!ok) {
        ++failureCount();
        std::fprintf(stderr, "FAIL %s:%d: %s%s%s\n", file, line, what, detail.empty() ? "" : " -- ",
                     detail.c_str());
        std::fflush(stderr);
    }
    return ok;
}

inline void section(const char* name)
{
    std::fprintf(stderr, "-- %s\n", name);
    std::fflush(stderr);
}

inline void note(const std::string& text)
{
    std::fprintf(stderr, "   note: %s\n", text.c_str());
    std::fflush(stderr);
}

inline int finish()
{
    const int failures = failureCount();
    std::fprintf(stderr, "%s: %d failed check(s)\n", failures ? "FAILED" : "PASSED", failures);
    std::fflush(stderr);
    if (const char* resultFile = std::getenv("LUMO_TEST_RESULT")) {
        if (std::FILE* out = std::fopen(resultFile, "w")) {
            std::fprintf(out, "%d\n", failures ? 1 : 0);
            std::fclose(out);
        }
    }
    return failures ? 1 : 0;
}

} // namespace contract

#define CHECK(cond) contract::check((cond), #cond, std::string(), __FILE__, __LINE__)
#define CHECK_MSG(cond, detail) contract::check((cond), #cond, (detail), __FILE__, __LINE__)
