/*
 * Classifies the node by its NodeType.Type text, where an empty type counts as production.
 */
#include "config/config.hpp"

namespace tessaline::config {

bool Config::IsProductionNode() const {
  return NodeType.Type == k_node_type_production || NodeType.Type.empty();
}

bool Config::IsDevNode() const { return NodeType.Type == k_node_type_devnode; }

}  // namespace tessaline::config
