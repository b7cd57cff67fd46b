/*
 * Adapts the plug-in's layout catalogue: layouts pass straight through, and resource and file
 * names share one response stem with different suffixes.
 */
#include "Tables.h"

namespace irgen
{

const std::vector<LayoutDefinition>& layouts()
{
    return quorvane::getLayoutDefinitions();
}

std::string resourceName (const LayoutDefinition& layout, std::size_t positionIndex)
{
    return quorvane::responseStem (layout, positionIndex) + "_wav";
}

std::string fileName (const LayoutDefinition& layout, std::size_t positionIndex)
{
    return quorvane::responseStem (layout, positionIndex) + ".wav";
}

} // namespace irgen
