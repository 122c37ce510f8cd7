#pragma once

#include "presets/ParamDefinition.h"

#include <map>
#include <vector>

namespace tulo
{

/** The parameters of one parameter version of a drum type, or (under version 0) the
    defaults of every name the drum type knows.
*/
class PatchDefinition
{
public:
    /** Appends the parameter; a name seen before keeps its first entry in byName. */
    void addParam (const ParamDefinition& definition);

    /** The default of a name; throws std::runtime_error "Param not found " + name. */
    float getDefault (const std::string& name) const;

    /** In file order, which is the order of a preset's values for this version. */
    std::vector<ParamDefinition> params;
    std::map<std::string, ParamDefinition> byName;
};

} // namespace tulo
