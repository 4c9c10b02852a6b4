/* Stand-in: every kernel header canDev.c includes maps to kstub.h. */
#include "../kstub.h"
