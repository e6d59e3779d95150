#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace Brivane::Platform
{
/// The right that installing a privileged helper needs.
inline const std::string BlessHelperRight = "com.apple.ServiceManagement.blesshelper";

/// Stand-in for the system's authorization services. There is no prompt here: a right asked for is
/// granted or denied by the setting below, whatever the flags say. Belongs to one thread.
class Authorization
{
public:
    enum Flags : unsigned
    {
        InteractionAllowed = 0x1,
        ExtendRights = 0x2,
        PreAuthorize = 0x10,
    };

    /// An authorization holding no rights; never fails here.
    static std::unique_ptr<Authorization> Create();

    /// Asks for `right`; true when it is granted (and then held).
    bool CopyRights(const std::string& right, unsigned flags);

    bool Holds(const std::string& right) const { return rights.count(right) != 0; }

private:
    Authorization() = default;
    std::set<std::string> rights;
};

/// Whether rights are granted: nothing (the default) grants them only to a process that runs as root.
void SetAuthorizationGrantedForTesting(std::optional<bool> granted);

/// Stand-in for installing a privileged helper as a system job with the label `label`.
///
/// Needs `authorization` to hold BlessHelperRight. Starts the helper executable that the main bundle
/// carries, "<resources>/<label>" (MainBundle.h), with the arguments "--service-directory" and the
/// privileged service folder (LocalServiceDirectory.h); a helper that an earlier blessing started is
/// stopped first, as a system job would be replaced. Then waits, at most 10 s, until that process answers as the
/// privileged local service `label`. False with `problem` when the right is missing, the executable is missing or
/// cannot start, or the process ends or does not answer in time (it is stopped then).
///
/// Unlike a system job, the helper lives only as long as this process (or until StopBlessedHelper).
/// Any thread; blessings run one at a time.
bool BlessHelper(const std::string& label, const Authorization& authorization, std::string& problem);

/// Stops the helper that the last blessing started, if it still runs.
void StopBlessedHelper();

class ChildProcess;

/// Polls every 10 ms, at most `limit`, until the local service `name` accepts a connection whose peer is
/// `process`; false when the time passes or the process ends first.
bool WaitUntilServedBy(const std::string& name, bool privileged, ChildProcess& process,
                       std::chrono::milliseconds limit);
} // namespace Brivane::Platform
