#pragma once
#include <QString>

namespace app {

// The version this program reports and compares with the server's. It lives
// in one generated source per program, so a second version of the program
// links the same objects with another version text.
QString applicationVersionText();
// True only in a test build that stands for a version that fails at start:
// it ends right after the crash guard, leaving the start unclean.
bool exitsAfterCrashGuard();

} // namespace app
