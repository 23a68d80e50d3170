/*
 * Kills and reaps the child's process tree on destruction unless `ended` is set.
 */
#include "process/confined_child.h"

#include "process/process_tree.h"

namespace tolvane::confined_child {

ConfinedChild::~ConfinedChild() {
	if (!ended) {
		process_tree::kill_tree(child);
		ended = true;
	}
}

} // namespace tolvane::confined_child
