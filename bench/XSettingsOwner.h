#pragma once

#include <string>

struct _XDisplay;

namespace Brivane::Bench
{
/// Owns the XSETTINGS selection of a display's first screen, with the theme name as its one setting, as the
/// settings manager of a desktop session does. While the object lives, GUI programs on the display read their
/// settings from it; without a manager the GUI framework asks for the theme through a `gsettings` child
/// process instead. One thread uses an object.
class XSettingsOwner
{
public:
    /// Throws std::runtime_error when the display cannot be opened or the selection already has an owner.
    explicit XSettingsOwner(const std::string& displayName);
    ~XSettingsOwner();
    XSettingsOwner(const XSettingsOwner&) = delete;
    XSettingsOwner& operator=(const XSettingsOwner&) = delete;

private:
    _XDisplay* display;
};
} // namespace Brivane::Bench
