/*
 * Listens to one state tree for its whole life and turns each property change at or below it into
 * a change message and the optional callback.
 */
#include "connection/ValueTreeWrapper.h"

namespace tulo
{

ValueTreeWrapper::ValueTreeWrapper (juce::ValueTree tree, juce::UndoManager* undoManagerToUse)
    : state (tree), undoManager (undoManagerToUse)
{
    state.addListener (this);
}

ValueTreeWrapper::~ValueTreeWrapper()
{
    state.removeListener (this);
}

void ValueTreeWrapper::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Changes on trees outside this one are ignored.
    if (tree != state && ! tree.isAChildOf (state))
        return;

    sendChangeMessage();

    if (onPropertyChanged)
        onPropertyChanged (property);
}

} // namespace tulo
