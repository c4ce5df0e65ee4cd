/*
 * Starts every material slot as "null", the marker for empty.
 */
#include "scenegraph/resources.h"

namespace KiroSceneGraph {

Material::Material() : Resource("Material")
{
    for (std::string& slot : slots)
        slot = "null";
}

}  // namespace KiroSceneGraph
