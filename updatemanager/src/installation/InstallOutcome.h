#pragma once

#include "updatemanager/src/records/ProductState.h"

#include <string>
#include <utility>
#include <vector>

namespace Brivane::UpdateManager
{
/// How an install or uninstall step ended, as the step that knows decides it: the record's final state, its error
/// text (the failure texts of the step; empty when it went well) and, when the step went through the components,
/// the final state of each, in the record's order.
struct InstallOutcome
{
    InstallOutcome() = default;
    InstallOutcome(int state, std::string errorText) : state(state), errorText(std::move(errorText)) {}

    int state = ProductState::Error;
    std::string errorText;
    std::vector<int> componentStates; // empty: the components' states stay as they are
};
} // namespace Brivane::UpdateManager
