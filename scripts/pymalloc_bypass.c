/* Preloaded into the interpreter by scripts/memcheck.sh: the interpreter's
 * small-object allocator routed to the C allocator, so that every object the
 * interpreter frees goes back where valgrind's memcheck watches it, and a read
 * of a freed object is reported instead of landing in a reused pool. */
#include <stddef.h>
#include <stdlib.h>

void* PyObject_Malloc(size_t size) { return malloc(size ? size : 1); }

void* PyObject_Realloc(void* block, size_t size) { return realloc(block, size ? size : 1); }

void PyObject_Free(void* block) { free(block); }
