/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The few places where the board's 2.6.23 kernel and current kernels differ,
 * kept here so that canDev.c reads the same for both.
 */
#ifndef SJACAN_COMPAT_H
#define SJACAN_COMPAT_H

#include <linux/version.h>
#include <linux/delay.h>
#include <linux/poll.h>

/* Poll masks became a type of their own in 4.16. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 16, 0)
typedef __poll_t sja_poll_t;
#define SJA_POLLIN EPOLLIN
#else
typedef unsigned int sja_poll_t;
#define SJA_POLLIN POLLIN
#endif

/*
 * Pause between two looks at the controller while a frame is on the bus.
 * A frame lasts about a millisecond, so a few hundred microseconds keep the
 * writer responsive; kernels before 2.6.36 cannot sleep that briefly and
 * give up one tick instead.
 */
static inline void sja_short_sleep(void)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(2, 6, 36)
	usleep_range(200, 500);
#else
	msleep(1);
#endif
}

#endif /* SJACAN_COMPAT_H */
