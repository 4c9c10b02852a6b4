// SPDX-License-Identifier: GPL-2.0
/* The core once more, as an object of the PCI module (see Kbuild). */
#include "canDev.c"
