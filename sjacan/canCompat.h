/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The few places where the board's 2.6.23 kernel and current kernels differ,
 * kept here so that canDev.c reads the same for both.
 */
#ifndef SJACAN_COMPAT_H
#define SJACAN_COMPAT_H

#include <linux/version.h>
#include <linux/poll.h>

/* Poll masks became a type of their own in 4.16. GONE: the device went away. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 16, 0)
typedef __poll_t sja_poll_t;
#define SJA_POLLIN EPOLLIN
#define SJA_POLLGONE (EPOLLERR | EPOLLHUP)
#else
typedef unsigned int sja_poll_t;
#define SJA_POLLIN POLLIN
#define SJA_POLLGONE (POLLERR | POLLHUP)
#endif

/* atomic_t had no header of its own before 2.6.37. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(2, 6, 37)
#include <linux/atomic.h>
#else
#include <asm/atomic.h>
#endif

#endif /* SJACAN_COMPAT_H */
