// The exported ZEL_ functions: thin C entry points over the implementation
// object. Each export is added with the operation it runs.
#include "ZELLib.h"
