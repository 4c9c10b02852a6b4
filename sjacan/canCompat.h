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

/*
 * The counts' file in /proc. canDev.c gives its text through
 * sja_proc_text(); the way it reaches the reader changed twice: read_proc
 * (gone in 3.10), a seq_file behind file_operations, and since 4.18 a
 * single show function.
 */
#include <linux/proc_fs.h>
#define SJA_PROC_TEXT_MAX 256
static int sja_proc_text(char *buf, int size);

#if LINUX_VERSION_CODE >= KERNEL_VERSION(3, 10, 0)
#include <linux/seq_file.h>

static int sja_proc_show(struct seq_file *m, void *v)
{
	char buf[SJA_PROC_TEXT_MAX];

	sja_proc_text(buf, sizeof(buf));
	seq_puts(m, buf);
	return 0;
}

#if LINUX_VERSION_CODE >= KERNEL_VERSION(4, 18, 0)
static inline bool sja_proc_create(const char *name)
{
	return proc_create_single(name, 0444, NULL, sja_proc_show) != NULL;
}
#else
static int sja_proc_open(struct inode *inode, struct file *file)
{
	return single_open(file, sja_proc_show, NULL);
}

static const struct file_operations sja_proc_fops = {
	.owner = THIS_MODULE,
	.open = sja_proc_open,
	.read = seq_read,
	.llseek = seq_lseek,
	.release = single_release,
};

static inline bool sja_proc_create(const char *name)
{
	return proc_create(name, 0444, NULL, &sja_proc_fops) != NULL;
}
#endif
#else
/* the text is shorter than a page, so each read formats it afresh and takes its part */
static int sja_proc_read(char *page, char **start, off_t off, int count,
			 int *eof, void *data)
{
	int len = sja_proc_text(page, SJA_PROC_TEXT_MAX);

	if (off >= len) {
		*eof = 1;
		return 0;
	}
	*start = page + off;
	len -= off;
	if (len <= count)
		*eof = 1;
	else
		len = count;
	return len;
}

static inline bool sja_proc_create(const char *name)
{
	return create_proc_read_entry(name, 0444, NULL, sja_proc_read, NULL) != NULL;
}
#endif

static inline void sja_proc_remove(const char *name)
{
	remove_proc_entry(name, NULL);
}

#endif /* SJACAN_COMPAT_H */
