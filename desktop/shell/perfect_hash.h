#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane::shell {

// One bucket's displacement pair of a perfect hash made at build time (desktop/shell/page-source.mjs).
struct Displacement {
	uint32_t d1;
	uint32_t d2;
};

// Maps each of a fixed set of keys to its own slot of a table of `size` entries, with no collisions.
struct PerfectIndex {
	uint64_t key;
	const Displacement *displacements;
	std::size_t displacement_count;
	std::size_t size;

	// The slot the text would have; a text outside the set lands on some slot, so the caller compares.
	std::size_t slot(std::string_view text) const;
};

} // namespace tolvane::shell
