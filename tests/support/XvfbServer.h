#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <optional>
#include <string>

namespace Brivane::Testing
{
/// A private virtual X server (Xvfb) for tests of windows and of the GUI program. Xvfb itself picks a
/// display number that no other server holds (so tests running in parallel never share one), or takes the one
/// given, and reports it once it accepts clients; the constructor returns then. It listens on a local socket only and
/// ends with the object, or with the thread that started it: start it from the main thread. The screen is 24 bits deep.
class XvfbServer
{
public:
    /// Throws std::runtime_error, with the server's messages, when it does not report a display within 30 s
    /// (a `display` that another server holds included).
    explicit XvfbServer(int width = 1280, int height = 1024, std::optional<int> display = std::nullopt);

    /// The value for DISPLAY, for example ":3".
    const std::string& DisplayName() const { return displayName; }

private:
    TempDir folder; // the server's messages
    std::unique_ptr<ChildProcess> server;
    std::string displayName;
};
} // namespace Brivane::Testing
