#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>

namespace Brivane::Testing
{
/// The direct child of `parent` of type T with the component name `name`; throws std::runtime_error when
/// there is none. The reference is valid while the child is.
template <typename T>
T& ChildComponent(juce::Component& parent, const juce::String& name)
{
    for (juce::Component* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<T*>(child); typed && child->getName() == name)
            return *typed;
    }
    throw std::runtime_error("no child component named '" + name.toStdString() + "' of the wanted type");
}
} // namespace Brivane::Testing
