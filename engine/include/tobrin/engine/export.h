/*
 * Gives marked declarations default symbol visibility when the engine is being built, and expands
 * to nothing elsewhere.
 */
#pragma once

#if defined(TOBRIN_ENGINE_BUILDING)
#define TOBRIN_ENGINE_EXPORT __attribute__((visibility("default")))
#else
#define TOBRIN_ENGINE_EXPORT
#endif
