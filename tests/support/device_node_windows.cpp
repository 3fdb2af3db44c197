/*
 * Answers false without touching the path, so callers skip those cases.
 */
#include "tests/support/device_node.h"

bool makeCharacterDevice(const std::filesystem::path&, unsigned, unsigned) { return false; }

bool makeFifo(const std::filesystem::path&) { return false; }
