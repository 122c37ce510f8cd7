/*
 * Stores a version's parameters both in file order and by name.
 */
#include "presets/PatchDefinition.h"

#include <stdexcept>

namespace tulo
{

void PatchDefinition::addParam (const ParamDefinition& definition)
{
    params.push_back (definition);
    // emplace leaves an existing key alone, so params keeps duplicates while byName keeps the
    // first.
    byName.emplace (definition.name, definition);
}

float PatchDefinition::getDefault (const std::string& name) const
{
    const auto found = byName.find (name);

    if (found == byName.end())
        throw std::runtime_error ("Param not found " + name);

    return found->second.defaultValue;
}

} // namespace tulo
