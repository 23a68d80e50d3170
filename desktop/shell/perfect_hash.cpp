/*
 * Computes a perfect-hash slot: a keyed FNV-1a hash is scrambled twice, one part picks a
 * displacement pair, and the pair shifts the others to a slot.
 */
#include "shell/perfect_hash.h"

namespace tolvane::shell {

namespace {

uint64_t mix(uint64_t z) {
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return z ^ (z >> 31);
}

} // namespace

std::size_t PerfectIndex::slot(std::string_view text) const {
	uint64_t fnv = 0xcbf29ce484222325ULL;
	for (unsigned char byte : text) {
		fnv = (fnv ^ byte) * 0x100000001b3ULL;
	}
	const uint64_t first = mix(fnv ^ key);
	const uint64_t second = mix(first + 0x9e3779b97f4a7c15ULL);
	const uint32_t g = static_cast<uint32_t>(first >> 32);
	const uint32_t f1 = static_cast<uint32_t>(first);
	const uint32_t f2 = static_cast<uint32_t>(second);
	const Displacement &pair = displacements[g % displacement_count];
	// Wraps modulo 2^32 by design of unsigned arithmetic; the table's builder has to compute the
	// same.
	const uint32_t mixed = pair.d2 + f1 * pair.d1 + f2;
	return mixed % size;
}

} // namespace tolvane::shell
