/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The few places where the board's 2.6.23 kernel and current kernels differ,
 * kept here so that canDev.c reads the same for both.
 */
#ifndef SJACAN_COMPAT_H
#define SJACAN_COMPAT_H

#include <linux/version.h>
#include <linux/poll.h>

/* Poll masks became a type of their own in 4.16. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 16, 0)
typedef __poll_t sja_poll_t;
#define SJA_POLLIN EPOLLIN
#else
typedef unsigned int sja_poll_t;
#define SJA_POLLIN POLLIN
#endif

#endif /* SJACAN_COMPAT_H */
